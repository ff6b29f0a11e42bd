// The simulated card through the calls: the driver contract, the recorded signal, the
// imperfections and the clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SimTestSupport.h"

namespace {

struct TFormatCase {
  const char* Name;
  WAVEFORMATEX Format;
  bool Accepted;
};

TEST_F(TSimCardTest, FormatQueryAnswersAndOpensNothing) {
  WAVEFORMATEX BadAlign = Pcm(2, 16, 44100);
  BadAlign.nBlockAlign = 2;
  WAVEFORMATEX NotPcm = Pcm(2, 16, 44100);
  NotPcm.wFormatTag = 3;
  const TFormatCase Cases[] = {
      {"mono 8 bit 8000 Hz", Pcm(1, 8, 8000), true},
      {"stereo 16 bit 48000 Hz", Pcm(2, 16, 48000), true},
      {"stereo 16 bit 44100 Hz", Pcm(2, 16, 44100), true},
      {"three channels", Pcm(3, 16, 44100), false},
      {"24 bits", Pcm(2, 24, 44100), false},
      {"7999 Hz", Pcm(2, 16, 7999), false},
      {"48001 Hz", Pcm(2, 16, 48001), false},
      {"wrong block align", BadAlign, false},
      {"not PCM", NotPcm, false},
  };
  for (const TFormatCase& Case : Cases) {
    HWAVEIN In = 0;
    HWAVEOUT Out = 0;
    const MMRESULT Want = Case.Accepted ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    EXPECT_EQ(waveInOpen(&In, 0, &Case.Format, 0, 0, WAVE_FORMAT_QUERY), Want) << Case.Name;
    EXPECT_EQ(waveOutOpen(&Out, 0, &Case.Format, 0, 0, WAVE_FORMAT_QUERY), Want) << Case.Name;
  }
  EXPECT_FALSE(FCard->State().In.Open);
  EXPECT_FALSE(FCard->State().Out.Open);

  // A query while the device is open does not disturb it, and a second open is refused.
  TInput Input(Pcm(2, 16, 48000));
  ASSERT_EQ(Input.Result, MMSYSERR_NOERROR);
  const WAVEFORMATEX Other = Pcm(1, 8, 11025);
  HWAVEIN Query = 0;
  EXPECT_EQ(waveInOpen(&Query, 0, &Other, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(FCard->State().In.Format.nSamplesPerSec, 48000u);
  TInput Second(Other);
  EXPECT_EQ(Second.Result, MMSYSERR_ALLOCATED);
}

TEST_F(TSimCardTest, RefusedFormatsAndCapabilitiesFollowTheConfiguration) {
  TSimCardConfig Config = ExactConfig();
  Config.WaveIn.Refuses = [](const WAVEFORMATEX& Format) { return Format.nSamplesPerSec == 44100; };
  Config.WaveOut.CapsFormats = 0;
  Config.WaveOut.MaxChannels = 1;
  Install(std::move(Config));

  const WAVEFORMATEX Refused = Pcm(2, 16, 44100);
  const WAVEFORMATEX Accepted = Pcm(2, 16, 48000);
  HWAVEIN In = 0;
  EXPECT_EQ(waveInOpen(&In, 0, &Refused, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(waveInOpen(&In, 0, &Accepted, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  HWAVEOUT Out = 0;
  EXPECT_EQ(waveOutOpen(&Out, 0, &Accepted, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);

  WAVEINCAPSA InCaps{};
  ASSERT_EQ(waveInGetDevCapsA(0, &InCaps, sizeof InCaps), MMSYSERR_NOERROR);
  EXPECT_STREQ(InCaps.szPname, "Simulated card");
  EXPECT_EQ(InCaps.dwFormats, 0x0000FFFFu);
  EXPECT_EQ(InCaps.wChannels, 2);
  WAVEOUTCAPSA OutCaps{};
  ASSERT_EQ(waveOutGetDevCapsA(0, &OutCaps, sizeof OutCaps), MMSYSERR_NOERROR);
  EXPECT_EQ(OutCaps.dwFormats, 0u);
  EXPECT_EQ(OutCaps.wChannels, 1);
}

TEST_F(TSimCardTest, InputReturnsBuffersInOrderAndAResetBufferHoldsOnlyWhatWasRecorded) {
  TMessageLog Log;
  TInput Input(Pcm(2, 16, 48000), Log.Handle());
  ASSERT_EQ(Input.Result, MMSYSERR_NOERROR);
  TBuffer& First = Input.Add(100);
  TBuffer& Second = Input.Add(100);
  TBuffer& Third = Input.Add(100);
  ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
  FCard->Advance(250);
  auto Data = Log.Take(MM_WIM_DATA);
  ASSERT_EQ(Data.size(), 2u);
  EXPECT_EQ(Data[0].LParam, reinterpret_cast<LPARAM>(&First.Header));
  EXPECT_EQ(Data[1].LParam, reinterpret_cast<LPARAM>(&Second.Header));
  EXPECT_EQ(Data[0].WParam, Input.Handle);

  ASSERT_EQ(waveInReset(Input.Handle), MMSYSERR_NOERROR);
  Data = Log.Take(MM_WIM_DATA);
  ASSERT_EQ(Data.size(), 3u);
  EXPECT_EQ(Data[2].LParam, reinterpret_cast<LPARAM>(&Third.Header));
  EXPECT_EQ(Third.Header.dwBytesRecorded, 50u * 4);
  // After the reset nothing moves until the next start.
  TBuffer& Fourth = Input.Add(100);
  FCard->Advance(100);
  EXPECT_EQ(Fourth.Header.dwBytesRecorded, 0u);
  EXPECT_EQ(Log.Take(MM_WIM_DATA).size(), 3u);
}

TEST_F(TSimCardTest, OutputReturnsBuffersInOrderAlsoAfterAReset) {
  TMessageLog Log;
  TOutput Output(Pcm(2, 16, 48000), Log.Handle());
  ASSERT_EQ(Output.Result, MMSYSERR_NOERROR);
  const auto Silence = [](UINT, WORD) { return 0.0L; };
  TBuffer& First = Output.Write(100, Silence);
  TBuffer& Second = Output.Write(100, Silence);
  TBuffer& Third = Output.Write(100, Silence);
  FCard->Advance(150);
  auto Done = Log.Take(MM_WOM_DONE);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].LParam, reinterpret_cast<LPARAM>(&First.Header));
  ASSERT_EQ(waveOutReset(Output.Handle), MMSYSERR_NOERROR);
  Done = Log.Take(MM_WOM_DONE);
  ASSERT_EQ(Done.size(), 3u);
  EXPECT_EQ(Done[1].LParam, reinterpret_cast<LPARAM>(&Second.Header));
  EXPECT_EQ(Done[2].LParam, reinterpret_cast<LPARAM>(&Third.Header));
  // A write after the reset plays again.
  Output.Write(100, Silence);
  FCard->Advance(100);
  EXPECT_EQ(Log.Take(MM_WOM_DONE).size(), 4u);
}

TEST_F(TSimCardTest, LoopBlockPlaysItsCountThenItsBuffersComeBack) {
  TMessageLog Log;
  TOutput Output(Pcm(2, 16, 48000), Log.Handle());
  ASSERT_EQ(Output.Result, MMSYSERR_NOERROR);
  const auto Silence = [](UINT, WORD) { return 0.0L; };
  TBuffer& Begin = Output.Write(50, Silence, WHDR_BEGINLOOP, 3);
  TBuffer& End = Output.Write(50, Silence, WHDR_ENDLOOP, 0);
  TBuffer& After = Output.Write(50, Silence);
  FCard->Advance(299);
  EXPECT_TRUE(FCard->State().Looping);
  EXPECT_EQ(FCard->State().LoopFrames, 100u);
  EXPECT_TRUE(Log.Take(MM_WOM_DONE).empty());
  FCard->Advance(1);
  auto Done = Log.Take(MM_WOM_DONE);
  ASSERT_EQ(Done.size(), 2u);
  EXPECT_EQ(Done[0].LParam, reinterpret_cast<LPARAM>(&Begin.Header));
  EXPECT_EQ(Done[1].LParam, reinterpret_cast<LPARAM>(&End.Header));
  FCard->Advance(50);
  Done = Log.Take(MM_WOM_DONE);
  ASSERT_EQ(Done.size(), 3u);
  EXPECT_EQ(Done[2].LParam, reinterpret_cast<LPARAM>(&After.Header));
}

TEST_F(TSimCardTest, InputPositionWrapsAt32BitsUnderTheManualClock) {
  SetInputPositionOrigin(0xFFFFFFFFu - 99);
  TInput Input(Pcm(2, 16, 48000));
  ASSERT_EQ(Input.Result, MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
  FCard->Advance(99);
  EXPECT_EQ(Input.Position(), 0xFFFFFFFFu);
  FCard->Advance(151);
  EXPECT_EQ(Input.Position(), 150u);
  SetInputPositionOrigin(0);
}

// Frames that find no queued buffer are lost while the position goes on: the buffer queued
// after a gap holds exactly what a card recording without the gap recorded after it.
TEST_F(TSimCardTest, OverrunLosesSamplesWhileThePositionGoesOn) {
  TSimCardConfig Config = ExactConfig();
  Config.Imperfections = true;
  const auto Record = [&](bool WithGap) {
    Install(Config);
    OpenSignalPath();
    TOutput Output(Pcm(2, 16, 48000));
    PlayLoop(Output, 256, [](UINT T, WORD) { return MultiTone(T, 256, 0.02L); });
    TInput Input(Pcm(2, 16, 48000));
    EXPECT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    std::vector<char> Tail;
    if (WithGap) {
      Input.Add(100);
      FCard->Advance(300);
      EXPECT_EQ(Input.Position(), 300u);
      TBuffer& Late = Input.Add(100);
      FCard->Advance(100);
      EXPECT_EQ(Input.Position(), 400u);
      Tail = Late.Data;
    } else {
      TBuffer& All = Input.Add(400);
      FCard->Advance(400);
      Tail.assign(All.Data.begin() + 300 * 4, All.Data.end());
    }
    return Tail;
  };
  const std::vector<char> Continuous = Record(false);
  const std::vector<char> AfterGap = Record(true);
  EXPECT_EQ(Continuous, AfterGap);
}

struct TFaultCase {
  const char* Call;
  MMRESULT Code;
};

TEST_F(TSimCardTest, InjectedFaultMakesTheChosenCallFailWithTheChosenCode) {
  const TFaultCase Cases[] = {
      {"waveInOpen", MMSYSERR_ALLOCATED},     {"waveOutOpen", MMSYSERR_NOMEM},
      {"waveInOpen/query", WAVERR_BADFORMAT}, {"waveInStart", MMSYSERR_NOTENABLED},
      {"mixerOpen", MMSYSERR_NODRIVER},       {"mixerSetControlDetails", MIXERR_INVALVALUE},
  };
  const WAVEFORMATEX Format = Pcm(2, 16, 48000);
  const DWORD Volume =
      Control(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
  for (const TFaultCase& Case : Cases) {
    ClearFaults();
    InjectFault(Case.Call, Case.Code, TFaultWhen::Once);
    const std::string Call = Case.Call;
    MMRESULT Got = MMSYSERR_NOERROR;
    if (Call == "waveInOpen") {
      TInput Input(Format);
      Got = Input.Result;
      EXPECT_FALSE(FCard->State().In.Open) << Case.Call;
    } else if (Call == "waveOutOpen") {
      TOutput Output(Format);
      Got = Output.Result;
      EXPECT_FALSE(FCard->State().Out.Open) << Case.Call;
    } else if (Call == "waveInOpen/query") {
      HWAVEIN In = 0;
      Got = waveInOpen(&In, 0, &Format, 0, 0, WAVE_FORMAT_QUERY);
    } else if (Call == "waveInStart") {
      TInput Input(Format);
      Got = waveInStart(Input.Handle);
      Input.Add(10);
      FCard->Advance(10);
      EXPECT_EQ(Input.Position(), 0u) << Case.Call;
      // Once: the next call goes through.
      EXPECT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    } else if (Call == "mixerOpen") {
      HMIXER Mixer = 0;
      Got = mixerOpen(&Mixer, 0, 0, 0, 0);
    } else {
      const std::vector<DWORD> Before = FCard->ControlValues(0, Volume);
      Got = SetControl(Volume, {1000}, 1);
      EXPECT_EQ(FCard->ControlValues(0, Volume), Before) << Case.Call;
    }
    EXPECT_EQ(Got, Case.Code) << Case.Call;
  }
}

TEST_F(TSimCardTest, DeviceFailureReturnsTheBuffersAndFailsLaterCalls) {
  TMessageLog Log;
  TInput Input(Pcm(2, 16, 48000), Log.Handle());
  TBuffer& Buffer = Input.Add(100);
  ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
  FCard->Advance(30);
  FCard->SimulateFailure(MMSYSERR_NODRIVER);
  const auto Data = Log.Take(MM_WIM_DATA);
  ASSERT_EQ(Data.size(), 1u);
  EXPECT_EQ(Buffer.Header.dwBytesRecorded, 30u * 4);
  MMTIME Time{};
  Time.wType = TIME_SAMPLES;
  EXPECT_EQ(waveInGetPosition(Input.Handle, &Time, sizeof Time), MMSYSERR_NODRIVER);
}

// Z = R (U1 - U2) / U2 at each harmonic of a recorded period gives back the component: the
// circuit, the channel order and the time alignment of the recording all hold.
TEST_F(TSimCardTest, RecordingMeasuresTheComponent) {
  struct TCase {
    const char* Name;
    TSimComponent Component;
  };
  const TCase Cases[] = {
      {"R 47 ohm", TSimComponent::Resistor(47)},
      {"L 10 mH + 2 ohm", TSimComponent::Inductor(10e-3L, 2)},
      {"C 2.2 uF + 0.5 ohm", TSimComponent::Capacitor(2.2e-6L, 0.5L)},
  };
  const UINT N = 2048;
  for (const DWORD Rate : {44100u, 48000u}) {
    for (const TCase& Case : Cases) {
      FCard->SetComponent(Case.Component);
      OpenSignalPath();
      // One step down, so that no channel clips.
      ASSERT_EQ(SetControl(Control(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 0,
                                   MIXERCONTROL_CONTROLTYPE_VOLUME),
                           {32768}, 1),
                0u);
      TOutput Output(Pcm(2, 16, Rate));
      PlayLoop(Output, N, [N](UINT T, WORD) { return MultiTone(T, N); });
      FCard->Advance(777);
      TInput Input(Pcm(2, 16, Rate));
      TBuffer& Buffer = Input.Add(N);
      ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
      FCard->Advance(N);
      const auto Block = Decode(Buffer, 2);
      for (int K = 0; K < 10; ++K) {
        const int H = 1 << K;
        const auto U1 = Harmonic(Block[0], H);
        const auto U2 = Harmonic(Block[1], H);
        const auto Z = 10.0L * (U1 - U2) / U2;
        const auto Want = Case.Component.Impedance(2 * TestPi * H * Rate / N);
        // Four standard deviations of what 16-bit rounding leaves in one harmonic of a
        // period, carried through the quotient.
        const long double Sigma = (1 / 32767.5L) / std::sqrt(12.0L) * 2 / std::sqrt(N * 1.0L);
        const long double Tolerance =
            4 * std::sqrt(2.0L) * Sigma * (std::abs(Want) + 10) / std::abs(U2) +
            1e-4L * std::abs(Want);
        ASSERT_GT(std::abs(U2), 20 * Sigma) << Case.Name << " at " << Rate << " Hz, harmonic " << H;
        EXPECT_LE(std::abs(Z - Want), Tolerance)
            << Case.Name << " at " << Rate << " Hz, harmonic " << H;
      }
    }
  }
}

// The levels make the level control step: at full volumes a 0.45-peak multi-sine
// saturates a shorted input a little, one output halving brings it into range, and a large
// impedance leaves the junction channel weak while the node saturates.
TEST_F(TSimCardTest, LevelsMakeTheLevelControlStep) {
  struct TCase {
    const char* Name;
    TSimComponent Component;
    DWORD OutputVolume;
    long double Low[2];
    long double High[2];
  };
  const TCase Cases[] = {
      {"short at full volume", TSimComponent::Short(), 65535, {0.99L, 0.99L}, {1.0L, 1.0L}},
      {"short one step down", TSimComponent::Short(), 32768, {0.33L, 0.33L}, {0.99L, 0.99L}},
      {"100 ohm at full volume", TSimComponent::Resistor(100), 65535, {0.99L, 0.0L}, {1.0L, 0.33L}},
      {"100 nF at full volume",
       TSimComponent::Capacitor(100e-9L),
       65535,
       {0.99L, 0.0L},
       {1.0L, 0.33L}},
  };
  // The program's multi-sine: divisor L - 1, scaled to a peak of 0.45.
  const UINT L = 2048;
  std::vector<long double> Signal(L);
  long double Peak = 0;
  for (UINT T = 0; T < L; ++T) {
    for (int K = 0; K < 10; ++K)
      Signal[T] += std::sin((1 << K) * 2 * TestPi * static_cast<long double>(T) / (L - 1));
    Peak = std::max(Peak, Signal[T]);
  }
  for (long double& Value : Signal) Value *= 0.45L / Peak;

  for (const TCase& Case : Cases) {
    TSimCardConfig Config = ExactConfig();
    Config.Imperfections = true;
    Config.Component = Case.Component;
    Install(Config);
    OpenSignalPath();
    const DWORD Wave =
        Control(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                MIXERCONTROL_CONTROLTYPE_VOLUME);
    ASSERT_EQ(SetControl(Wave, {Case.OutputVolume}, 1), 0u);
    TOutput Output(Pcm(2, 16, 44100));
    PlayLoop(Output, L, [&](UINT T, WORD) { return Signal[T]; });
    TInput Input(Pcm(2, 16, 44100));
    TBuffer& Buffer = Input.Add(L);
    ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    FCard->Advance(L);
    const auto Block = Decode(Buffer, 2);
    for (int C = 0; C < 2; ++C) {
      long double Top = 0;
      for (long double Value : Block[C]) Top = std::max(Top, std::fabs(Value));
      EXPECT_GT(Top, Case.Low[C]) << Case.Name << ", channel " << C;
      EXPECT_LT(Top, Case.High[C] + 1e-4L) << Case.Name << ", channel " << C;
    }
  }
}

TEST_F(TSimCardTest, DifferentRatesAreConvertedOnTheWayIn) {
  FCard->SetComponent(TSimComponent::Resistor(10));
  OpenSignalPath();
  // 100 Hz: 80 frames at 8000 Hz out, 160 frames at 16000 Hz in.
  TOutput Output(Pcm(2, 16, 8000));
  PlayLoop(Output, 80, [](UINT T, WORD) { return 0.3L * std::sin(2 * TestPi * T / 80); });
  TInput Input(Pcm(2, 16, 16000));
  TBuffer& Buffer = Input.Add(160);
  ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
  FCard->Advance(160);
  const auto Block = Decode(Buffer, 2);
  TSimCircuit Circuit;
  Circuit.Component = TSimComponent::Resistor(10);
  const auto H = Circuit.Transfer(2 * TestPi * 100);
  for (int M = 0; M < 2; ++M) {
    const long double Want = 0.3L * 2.4L * std::abs(H[0][M] + H[1][M]);
    EXPECT_NEAR(static_cast<double>(std::abs(Harmonic(Block[M], 1))), static_cast<double>(Want),
                static_cast<double>(2e-3L * Want))
        << "channel " << M;
  }
}

TEST_F(TSimCardTest, WithoutALoopTheInputFollowsWhatIsPlayed) {
  FCard->SetComponent(TSimComponent::Resistor(10));
  OpenSignalPath();
  TOutput Output(Pcm(2, 16, 48000));
  Output.Write(1000, [](UINT, WORD) { return 0.2L; });
  TInput Input(Pcm(2, 16, 48000));
  TBuffer& Buffer = Input.Add(500);
  ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
  FCard->Advance(500);
  EXPECT_FALSE(FCard->State().Looping);
  const auto Block = Decode(Buffer, 2);
  // 14 of 16 bits: 0.2 full scale is 6553.5 and the encoder rounds it to an even 6554.
  const long double Played = 6554 / 32767.5L;
  const long double Node = Played * 2.4L * 20 / 20.5L;
  EXPECT_NEAR(static_cast<double>(Block[0][250]), static_cast<double>(Node), 1e-4);
  EXPECT_NEAR(static_cast<double>(Block[1][250]), static_cast<double>(Node / 2), 1e-4);
}

class TSimImperfectionsTest : public TSimCardTest {
 protected:
  void SetUp() override {
    FConfig = ExactConfig();
    FConfig.Imperfections = true;
    Install(FConfig);
  }
  // Records Frames frames of channel data with the line input selected at full volumes.
  std::vector<std::vector<long double>> RecordSilence(UINT Frames) {
    TInput Input(Pcm(2, 16, 48000));
    TBuffer& Buffer = Input.Add(Frames);
    EXPECT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    FCard->Advance(Frames);
    return Decode(Buffer, 2);
  }
  TSimCardConfig FConfig;
};

TEST_F(TSimImperfectionsTest, TheSameSeedRecordsTheSameSamples) {
  const auto Record = [this](uint64_t Seed) {
    FConfig.Seed = Seed;
    Install(FConfig);
    OpenSignalPath();
    TOutput Output(Pcm(2, 16, 48000));
    PlayLoop(Output, 512, [](UINT T, WORD) { return MultiTone(T, 512, 0.02L); });
    return RecordSilence(4800);
  };
  const auto First = Record(5);
  EXPECT_EQ(Record(5), First);
  EXPECT_NE(Record(6), First);
}

TEST_F(TSimImperfectionsTest, NoiseIsNearMinus90dBFS) {
  OpenSignalPath();
  const auto Block = RecordSilence(48000);
  for (int C = 0; C < 2; ++C) {
    long double Mean = 0;
    for (long double Value : Block[C]) Mean += Value;
    Mean /= Block[C].size();
    long double Power = 0;
    for (long double Value : Block[C]) Power += (Value - Mean) * (Value - Mean);
    const long double Rms = std::sqrt(Power / Block[C].size());
    // The converter's noise and the 16-bit quantisation together.
    EXPECT_GT(Rms, 2.9e-5L) << "channel " << C;
    EXPECT_LT(Rms, 3.9e-5L) << "channel " << C;
  }
}

// With the output silent each input channel shows its own offset, and every attenuation
// step of the line volume gives another one.
TEST_F(TSimImperfectionsTest, OffsetsDifferPerChannelAndStep) {
  FConfig.NoiseRms = 0;
  Install(FConfig);
  OpenSignalPath();
  const DWORD Line = Control(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERCONTROL_CONTROLTYPE_VOLUME);
  const long double Lsb = 1 / 32767.5L;
  std::vector<long double> Seen[2];
  for (int Step = 0; Step < 4; ++Step) {
    ASSERT_EQ(SetControl(Line, {static_cast<DWORD>(std::lrint(65535.0L / (1 << Step)))}, 1), 0u);
    const auto Block = RecordSilence(100);
    for (int C = 0; C < 2; ++C) {
      const long double Want = FConfig.ConverterOffset[C] + FConfig.InputOffset[C] / (1 << Step);
      EXPECT_NEAR(static_cast<double>(Block[C][50]), static_cast<double>(Want),
                  static_cast<double>(1.5L * Lsb))
          << "channel " << C << ", step " << Step;
      Seen[C].push_back(Block[C][50]);
    }
  }
  for (int C = 0; C < 2; ++C) {
    std::sort(Seen[C].begin(), Seen[C].end());
    EXPECT_EQ(std::unique(Seen[C].begin(), Seen[C].end()), Seen[C].end()) << "channel " << C;
  }
}

// Shorted terminals make both channels record the same voltage, so their ratio shows the
// gain mismatch; a halving of the input volume is a factor near but not at 1/2.
TEST_F(TSimImperfectionsTest, ChannelsDisagreeAndVolumeHalvingsAreNotExact) {
  FConfig.NoiseRms = 0;
  FConfig.InputOffset = {0, 0};
  FConfig.ConverterOffset = {0, 0};
  Install(FConfig);
  OpenSignalPath();
  const DWORD Line = Control(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERCONTROL_CONTROLTYPE_VOLUME);
  const DWORD Wave = Control(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                             MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME);
  ASSERT_EQ(SetControl(Wave, {32768}, 1), 0u);
  TOutput Output(Pcm(2, 16, 48000));
  PlayLoop(Output, 256, [](UINT T, WORD) { return 0.4L * std::sin(2 * TestPi * T / 256); });
  long double Amplitude[2][2];
  for (int Step = 0; Step < 2; ++Step) {
    ASSERT_EQ(SetControl(Line, {Step == 0 ? 65535u : 32768u}, 1), 0u);
    const auto Block = RecordSilence(256);
    for (int C = 0; C < 2; ++C) Amplitude[Step][C] = std::abs(Harmonic(Block[C], 1));
  }
  EXPECT_NEAR(static_cast<double>(Amplitude[0][1] / Amplitude[0][0]),
              static_cast<double>(1 + FConfig.GainMismatch), 2e-4);
  for (int C = 0; C < 2; ++C) {
    const long double Halving = Amplitude[1][C] / Amplitude[0][C];
    EXPECT_NEAR(static_cast<double>(Halving), 32768.0 / 65535, 0.5 * 0.0045) << "channel " << C;
    EXPECT_GT(std::fabs(Halving - 32768.0L / 65535), 2e-5L) << "channel " << C;
  }
}

// The real-time clock moves frames on its own thread, also while this thread does not
// handle messages, so an input without buffers loses what it records meanwhile.
TEST(SimRealTimeClock, RecordsOnItsOwnAndOverrunsWhileTheCallerStalls) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::RealTime;
  auto Card = std::make_shared<TSimCard>(Config);
  SetDriverTable({Card});
  {
    TMessageLog Log;
    TInput Input(Pcm(2, 16, 48000), Log.Handle());
    ASSERT_EQ(Input.Result, MMSYSERR_NOERROR);
    Input.Add(480);
    ASSERT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaitForMessages([&] { return !Log.Take(MM_WIM_DATA).empty(); }, 10000));
    const DWORD Before = Input.Position();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(Input.Position(), Before + 480);
  }
  SetDriverTable({});
}

}  // namespace
