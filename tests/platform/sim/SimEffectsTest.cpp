// The card's effects through the calls: each one in a looped recording against its response
// worked out by hand, the filters without a loop, the hum, the imperfections switch, and
// the presets against the figures of the cards they stand for.
#include <gtest/gtest.h>

#include <functional>

#include "SimTestSupport.h"
#include "platform/sim/uSimStages.h"

namespace {

using TComplex = std::complex<long double>;

// The effects worked out by hand from their definitions: the first-order high-pass
// s / (s + wc), the second-order low-pass wc^2 / (s^2 + s wc / Q + wc^2) and the delay
// e^(-s tau) of input channel C, at s = i Omega.
TComplex HandFilters(const TSimEffects& E, int C, long double Omega) {
  const TComplex S(0, Omega);
  TComplex H = 1;
  if (E.HighPass[C] > 0) H *= S / (S + 2 * TestPi * E.HighPass[C]);
  if (E.LowPass[C] > 0) {
    const long double W = 2 * TestPi * E.LowPass[C];
    H *= W * W / (S * S + S * W / E.LowPassQ[C] + W * W);
  }
  return H * std::exp(-S * E.SamplingDelay[C]);
}

// What input channel C records per volt of both output channels at Omega: the circuit's
// transfer to both points, the other point's share through the crosstalk, the filters.
TComplex HandInput(const TSimEffects& E, const TSimComponent& Component, int C, long double Omega) {
  const TSimTransfer T = SimCircuit(E, Component).Transfer(Omega);
  const TComplex Own = T[0][C] + T[1][C];
  const TComplex Other = T[0][1 - C] + T[1][1 - C];
  return (Own + E.Crosstalk[C] * Other) * HandFilters(E, C, Omega);
}

// The effects of "Ideal" and one change, with the imperfections switch on.
TSimEffects IdealWith(const std::function<void(TSimEffects&)>& Change) {
  TSimEffects Effects = SimPresetEffects(TSimPreset::Ideal);
  Change(Effects);
  return Effects;
}

class TSimEffectsTest : public TSimCardTest {
 protected:
  void SetUp() override {
    TSimCardConfig Config = ExactConfig();
    Config.Imperfections = true;
    Config.UsePreset(TSimPreset::Ideal);
    Install(Config);
  }
  // Line input selected at full volumes, output one step down so that nothing clips.
  void OpenPath() {
    OpenSignalPath();
    ASSERT_EQ(SetControl(
                  Control(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 0, MIXERCONTROL_CONTROLTYPE_VOLUME),
                  {32768}, 1),
              0u);
  }
  // Records Frames frames behind a lead-in of Lead frames.
  std::vector<std::vector<long double>> Record(UINT Frames, DWORD Rate = 48000, UINT Lead = 0) {
    TInput Input(Pcm(2, 16, Rate));
    if (Lead > 0) Input.Add(Lead);
    TBuffer& Buffer = Input.Add(Frames);
    EXPECT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    FCard->Advance(Lead + Frames);
    return Decode(Buffer, 2);
  }
  static constexpr long double OutputGain = 32768.0L / 65535;
};

// A looped multi-tone records at every harmonic exactly what the effects make of it; the
// effects are set while the loop already plays.
TEST_F(TSimEffectsTest, LoopedRecordingCarriesTheExactResponseOfEachEffect) {
  struct TCase {
    const char* Name;
    TSimEffects Effects;
  };
  const TCase Cases[] = {
      {"high-pass 30 and 60 Hz", IdealWith([](TSimEffects& E) {
         E.HighPass = {30, 60};
       })},
      {"low-pass 5 kHz Q 0.7 and 8 kHz Q 1.2", IdealWith([](TSimEffects& E) {
         E.LowPass = {5000, 8000};
         E.LowPassQ = {0.7L, 1.2L};
       })},
      {"sampling delay 3 us on channel 1", IdealWith([](TSimEffects& E) {
         E.SamplingDelay = {0, 3e-6L};
       })},
      {"crosstalk -40 dB at 90 degrees and -34 dB at -30 degrees", IdealWith([](TSimEffects& E) {
         E.Crosstalk = {std::polar(0.01L, TestPi / 2), std::polar(0.02L, -TestPi / 6)};
       })},
      {"inputs 600 ohm || 10 nF and 1 kohm || 4.7 nF", IdealWith([](TSimEffects& E) {
         E.InputResistance = {600, 1000};
         E.InputCapacitance = {10e-9L, 4.7e-9L};
       })},
      {"outputs 100 ohm + 20 uH, reference 10.1 ohm + 1 uH", IdealWith([](TSimEffects& E) {
         E.OutputResistance = {100, 120};
         E.OutputInductance = {20e-6L, 20e-6L};
         E.ReferenceResistance = 10.1L;
         E.ReferenceInductance = 1e-6L;
       })},
      {"onboard codec without offsets, gain errors, noise and hum",
       [] {
         TSimEffects E = SimPresetEffects(TSimPreset::OnboardCodec);
         E.InputOffset = E.ConverterOffset = {0, 0};
         E.GainMismatch = E.HalvingError = E.NoiseRms = E.HumLevel = 0;
         return E;
       }()},
  };
  const UINT N = 2048;
  const TSimComponent Components[] = {TSimComponent::Resistor(47),
                                      TSimComponent::Inductor(1e-3L, 0.5L)};
  for (const DWORD Rate : {44100u, 48000u}) {
    for (const TCase& Case : Cases) {
      for (const TSimComponent& Component : Components) {
        FCard->SetEffects(SimPresetEffects(TSimPreset::Ideal));
        FCard->SetComponent(Component);
        OpenPath();
        TOutput Output(Pcm(2, 16, Rate));
        PlayLoop(Output, N, [N](UINT T, WORD) { return MultiTone(T, N); });
        // Whole periods, so that the recording starts at the period's first frame.
        FCard->Advance(N);
        FCard->SetEffects(Case.Effects);
        const auto Block = Record(N, Rate);
        for (int K = 0; K < 10; ++K) {
          const int H = 1 << K;
          const long double Omega = 2 * TestPi * H * Rate / N;
          for (int C = 0; C < 2; ++C) {
            const TComplex Want =
                0.045L * OutputGain * 2.4L * HandInput(Case.Effects, Component, C, Omega);
            // Both 16-bit roundings, the played and the recorded, with a wide margin.
            EXPECT_LE(std::abs(Harmonic(Block[C], H) - Want), 4e-6L)
                << Case.Name << ", " << Component.Describe() << ", " << Rate << " Hz, harmonic "
                << H << ", channel " << C;
          }
        }
      }
    }
  }
}

// Without a loop the filters and the delay act in time: a steady 200 Hz tone from plain
// buffers comes out as the exact response at 200 Hz would have it.
TEST_F(TSimEffectsTest, WithoutALoopTheFiltersActInTheTimeDomain) {
  const TSimEffects Effects = IdealWith([](TSimEffects& E) {
    E.HighPass = {50, 80};
    E.LowPass = {2000, 3000};
    E.LowPassQ = {0.7L, 1.1L};
    E.SamplingDelay = {0, 20e-6L};
  });
  const auto RecordTone = [this](const TSimEffects& Settings) {
    FCard->SetEffects(Settings);
    FCard->SetComponent(TSimComponent::Resistor(47));
    OpenPath();
    TOutput Output(Pcm(2, 16, 48000));
    Output.Write(12000, [](UINT T, WORD) { return 0.3L * std::sin(2 * TestPi * T / 240); });
    // A lead-in of 50 ms, in which the filters settle.
    const auto Block = Record(4800, 48000, 2400);
    EXPECT_FALSE(FCard->State().Looping);
    return Block;
  };
  const auto Exact = RecordTone(SimPresetEffects(TSimPreset::Ideal));
  const auto Filtered = RecordTone(Effects);
  for (int C = 0; C < 2; ++C) {
    const TComplex Ratio = Harmonic(Filtered[C], 20) / Harmonic(Exact[C], 20);
    const TComplex Want = HandFilters(Effects, C, 2 * TestPi * 200);
    EXPECT_LE(std::abs(Ratio - Want), 2e-4L)
        << "channel " << C << ": got " << Ratio << ", want " << Want;
  }
}

// A step played without a loop decays through the DC-blocking high-pass with its time
// constant.
TEST_F(TSimEffectsTest, WithoutALoopAStepDecaysThroughTheHighPass) {
  FCard->SetEffects(IdealWith([](TSimEffects& E) { E.HighPass = {20, 20}; }));
  FCard->SetComponent(TSimComponent::Resistor(10));
  OpenPath();
  TOutput Output(Pcm(2, 16, 48000));
  Output.Write(4800, [](UINT, WORD) { return 0.2L; });
  const auto Block = Record(2400);
  for (int C = 0; C < 2; ++C) {
    const long double Start = Block[C][0];
    ASSERT_GT(Start, 0.05L) << "channel " << C;
    // 10 ms at a corner of 20 Hz: e^(-2 pi 20 0.01).
    EXPECT_NEAR(static_cast<double>(Block[C][480] / Start),
                static_cast<double>(std::exp(-2 * TestPi * 20 * 0.01L)), 5e-4)
        << "channel " << C;
  }
}

// The hum is a steady mains tone on both channels, ahead of the input volume, and only
// where the line input is recorded.
TEST_F(TSimEffectsTest, HumIsASteadyMainsToneAheadOfTheInputVolume) {
  FCard->SetEffects(IdealWith([](TSimEffects& E) {
    E.HumFrequency = 60;
    E.HumLevel = 1e-3L;
  }));
  OpenSignalPath();
  const DWORD Line = Control(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_LINE,
                             MIXERCONTROL_CONTROLTYPE_VOLUME);
  for (const DWORD Volume : {65535u, 16384u}) {
    ASSERT_EQ(SetControl(Line, {Volume}, 1), 0u);
    const long double Level = 1e-3L * Volume / 65535;
    // 6 periods of 60 Hz, recorded across several steps of the clock.
    const auto Block = Record(4800);
    for (int C = 0; C < 2; ++C) {
      const TComplex Tone = Harmonic(Block[C], 6);
      EXPECT_NEAR(static_cast<double>(std::abs(Tone)), static_cast<double>(Level), 2e-6)
          << "volume " << Volume << ", channel " << C;
      // Nothing but the tone and the rounding: no jump of phase between the steps.
      long double Worst = 0;
      for (size_t T = 0; T < Block[C].size(); ++T) {
        const long double Fit =
            (Tone * std::polar(1.0L, 2 * TestPi * 6 * static_cast<long double>(T) / 4800)).real();
        Worst = std::max(Worst, std::fabs(Block[C][T] - Fit));
      }
      EXPECT_LE(Worst, 1 / 32767.5L) << "volume " << Volume << ", channel " << C;
    }
  }
  // The microphone carries no hum of the line input.
  ASSERT_EQ(SetControl(Control(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX),
                       {0, 1, 0}, 1, 3),
            0u);
  const auto Block = Record(800);
  for (int C = 0; C < 2; ++C)
    EXPECT_EQ(*std::max_element(Block[C].begin(), Block[C].end()), 0) << "channel " << C;
}

// The switch turns off the analogue input's and the converter's effects; the circuit's stay.
TEST_F(TSimEffectsTest, ImperfectionsSwitchLeavesOnlyTheCircuit) {
  const TSimEffects Onboard = SimPresetEffects(TSimPreset::OnboardCodec);
  TSimEffects CircuitOnly = SimPresetEffects(TSimPreset::Ideal);
  CircuitOnly.OutputResistance = Onboard.OutputResistance;
  CircuitOnly.OutputInductance = Onboard.OutputInductance;
  CircuitOnly.InputResistance = Onboard.InputResistance;
  CircuitOnly.InputCapacitance = Onboard.InputCapacitance;
  CircuitOnly.ReferenceResistance = Onboard.ReferenceResistance;
  CircuitOnly.ReferenceInductance = Onboard.ReferenceInductance;
  const auto RecordWith = [this](const TSimEffects& Effects, bool Imperfections) {
    FCard->SetEffects(Effects);
    FCard->SetImperfections(Imperfections);
    FCard->SetComponent(TSimComponent::Capacitor(1e-6L));
    OpenPath();
    TOutput Output(Pcm(2, 16, 44100));
    PlayLoop(Output, 2048, [](UINT T, WORD) { return MultiTone(T, 2048); });
    return Record(3000, 44100);
  };
  const auto Off = RecordWith(Onboard, false);
  EXPECT_EQ(Off, RecordWith(CircuitOnly, true));
  EXPECT_NE(Off, RecordWith(Onboard, true));
}

// The largest phase difference between the channels' filters over 20 Hz ... 20 kHz, degrees.
long double PhaseMismatch(const TSimEffects& E) {
  long double Worst = 0;
  for (long double F = 20; F <= 20000; F *= 1.01L) {
    const long double Omega = 2 * TestPi * F;
    Worst =
        std::max(Worst, std::fabs(std::arg(HandFilters(E, 1, Omega) / HandFilters(E, 0, Omega))));
  }
  return Worst * 180 / TestPi;
}

long double Decibels(long double Factor) {
  return 20 * std::log10(Factor);
}

// "Onboard codec" has the published figures of an ordinary built-in card, "USB interface"
// is better in each of them, "Ideal" has none, and "Default" is the card's default.
TEST(SimPresets, HaveTheFiguresOfTheCardsTheyStandFor) {
  const TSimEffects Onboard = SimPresetEffects(TSimPreset::OnboardCodec);
  EXPECT_NEAR(static_cast<double>(Decibels(1 + Onboard.GainMismatch)), -0.06, 0.005);
  EXPECT_GT(PhaseMismatch(Onboard), 0.3L);
  EXPECT_LE(PhaseMismatch(Onboard), 0.6L);
  for (int C = 0; C < 2; ++C) {
    EXPECT_NEAR(static_cast<double>(Onboard.HighPass[C]), 5, 0.5) << "channel " << C;
    // The anti-alias filter is 3 dB down near 20.9 kHz.
    EXPECT_NEAR(
        static_cast<double>(Decibels(std::abs(HandFilters(Onboard, C, 2 * TestPi * 20.9e3L)))), -3,
        0.2)
        << "channel " << C;
    EXPECT_EQ(Onboard.InputResistance[C], 10e3L);
    EXPECT_EQ(Onboard.InputCapacitance[C], 5e-12L);
    EXPECT_GE(Onboard.OutputResistance[C], 10);
    EXPECT_LT(Onboard.OutputResistance[C], 100);
    EXPECT_NEAR(static_cast<double>(Decibels(std::abs(Onboard.Crosstalk[C]))), -80, 0.5);
  }
  EXPECT_NEAR(static_cast<double>(Decibels(Onboard.HumLevel)), -90, 0.5);
  EXPECT_NEAR(static_cast<double>(std::fabs(Onboard.ReferenceResistance / 10 - 1)), 0.01, 1e-12);
  EXPECT_GT(Onboard.ReferenceInductance, 0);

  const TSimEffects Usb = SimPresetEffects(TSimPreset::UsbInterface);
  EXPECT_LT(PhaseMismatch(Usb), PhaseMismatch(Onboard) / 3);
  EXPECT_LT(std::fabs(Usb.GainMismatch), std::fabs(Onboard.GainMismatch) / 3);
  EXPECT_LT(std::fabs(Usb.ReferenceResistance / 10 - 1), 0.01L);
  EXPECT_LT(Usb.HumLevel, Onboard.HumLevel);
  EXPECT_LT(Usb.NoiseRms, Onboard.NoiseRms);
  for (int C = 0; C < 2; ++C) {
    EXPECT_GT(Usb.InputResistance[C], Onboard.InputResistance[C]);
    EXPECT_LT(Usb.OutputResistance[C], Onboard.OutputResistance[C]);
    EXPECT_LT(std::abs(Usb.Crosstalk[C]), std::abs(Onboard.Crosstalk[C]));
    EXPECT_LT(Usb.HighPass[C], Onboard.HighPass[C]);
    EXPECT_GT(Usb.LowPass[C], Onboard.LowPass[C]);
  }

  const TSimEffects Ideal = SimPresetEffects(TSimPreset::Ideal);
  EXPECT_EQ(PhaseMismatch(Ideal), 0);
  EXPECT_EQ(Ideal.NoiseRms + Ideal.GainMismatch + Ideal.HalvingError + Ideal.HumLevel, 0);
  EXPECT_EQ(SimPresetEffects(TSimPreset::Default), TSimEffects{});

  std::vector<std::string> Names;
  for (TSimPreset Preset : SimPresets()) {
    Names.push_back(SimPresetName(Preset));
    TSimPreset Found = TSimPreset::Ideal;
    ASSERT_TRUE(FindSimPreset(SimPresetEffects(Preset), Found)) << Names.back();
    EXPECT_EQ(Found, Preset) << Names.back();
  }
  EXPECT_EQ(Names,
            (std::vector<std::string>{"Ideal", "Default", "Onboard codec", "USB interface"}));
  TSimEffects Changed = Onboard;
  Changed.ReferenceResistance = 10;
  TSimPreset Found;
  EXPECT_FALSE(FindSimPreset(Changed, Found));
}

// The default driver table's card keeps today's effects; the program's own card starts as an
// onboard codec.
TEST(SimPresets, ProgramCardStartsAsAnOnboardCodec) {
  const auto Program = FindSimCard({CreateProgramSimCard()});
  ASSERT_TRUE(Program);
  EXPECT_EQ(Program->Effects(), SimPresetEffects(TSimPreset::OnboardCodec));
  EXPECT_TRUE(Program->Imperfections());
  const auto Default = FindSimCard({CreateDefaultSimCard()});
  ASSERT_TRUE(Default);
  EXPECT_EQ(Default->Effects(), SimPresetEffects(TSimPreset::Default));
}

}  // namespace
