// The card's recordings in a few fixed situations, as 64-bit digests of the recorded bytes
// taken from the card as it was before its signal path became stages: the "Default"
// preset (and "Ideal" for the exact card) must keep recording exactly these samples.
#include <gtest/gtest.h>

#include <functional>

#include "SimTestSupport.h"

namespace {

uint64_t Digest(const std::vector<char>& Bytes) {
  uint64_t Hash = 0xCBF29CE484222325ull;
  for (char Byte : Bytes) {
    Hash ^= static_cast<unsigned char>(Byte);
    Hash *= 0x100000001B3ull;
  }
  return Hash;
}

class TSimRecordedTest : public TSimCardTest {
 protected:
  // Records Frames frames of Format after Lead frames, with the card as set up so far.
  std::vector<char> Record(const WAVEFORMATEX& Format, UINT Lead, UINT Frames) {
    FCard->Advance(Lead);
    TInput Input(Format);
    EXPECT_EQ(Input.Result, MMSYSERR_NOERROR);
    TBuffer& Buffer = Input.Add(Frames);
    EXPECT_EQ(waveInStart(Input.Handle), MMSYSERR_NOERROR);
    FCard->Advance(Frames);
    return Buffer.Data;
  }
  void SetVolume(DWORD Destination, DWORD Source, DWORD Value) {
    ASSERT_EQ(SetControl(Control(Destination, Source, MIXERCONTROL_CONTROLTYPE_VOLUME), {Value}, 1),
              0u);
  }

  struct TSituation {
    const char* Name;
    bool Imperfections;
    std::function<std::vector<char>(TSimRecordedTest&)> Run;
  };
  static std::vector<TSituation> Situations();
};

std::vector<TSimRecordedTest::TSituation> TSimRecordedTest::Situations() {
  const DWORD Speakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  const DWORD Recording = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  const DWORD Line = MIXERLINE_COMPONENTTYPE_SRC_LINE;
  return {
      {"coil, multi-tone loop, 44.1 kHz, halved volumes", true,
       [=](TSimRecordedTest& Test) {
         Test.FCard->SetComponent(TSimComponent::Inductor(10e-3L, 2));
         Test.OpenSignalPath();
         Test.SetVolume(Speakers, 0, 32768);
         Test.SetVolume(Recording, Line, 16384);
         TOutput Output(Pcm(2, 16, 44100));
         PlayLoop(Output, 2048, [](UINT T, WORD) { return MultiTone(T, 2048); });
         return Test.Record(Pcm(2, 16, 44100), 777, 4096);
       }},
      {"capacitor, loop of 441 frames, 8-bit mono input at half the rate", true,
       [=](TSimRecordedTest& Test) {
         Test.FCard->SetComponent(TSimComponent::Capacitor(1e-6L, 0.5L));
         Test.OpenSignalPath();
         TOutput Output(Pcm(2, 16, 44100));
         PlayLoop(Output, 441, [](UINT T, WORD C) {
           return 0.3L * std::sin(2 * TestPi * 3 * T / 441 + C) +
                  0.1L * std::cos(2 * TestPi * 40 * T / 441);
         });
         return Test.Record(Pcm(1, 8, 22050), 100, 2000);
       }},
      {"resistor, exact card, 8 kHz out and 16 kHz in", false,
       [=](TSimRecordedTest& Test) {
         Test.FCard->SetComponent(TSimComponent::Resistor(47));
         Test.OpenSignalPath();
         TOutput Output(Pcm(2, 16, 8000));
         PlayLoop(Output, 80, [](UINT T, WORD) { return 0.3L * std::sin(2 * TestPi * T / 80); });
         return Test.Record(Pcm(2, 16, 16000), 0, 1000);
       }},
      {"resistor, plain buffers without a loop", true,
       [=](TSimRecordedTest& Test) {
         Test.FCard->SetComponent(TSimComponent::Resistor(10));
         Test.OpenSignalPath();
         TOutput Output(Pcm(2, 16, 48000));
         Output.Write(3000, [](UINT T, WORD C) { return 0.2L * std::sin(T * 0.01L + C); });
         return Test.Record(Pcm(2, 16, 48000), 50, 2000);
       }},
      {"no output, line volume a quarter", true,
       [=](TSimRecordedTest& Test) {
         Test.OpenSignalPath();
         Test.SetVolume(Recording, Line, 16384);
         return Test.Record(Pcm(2, 16, 48000), 0, 1000);
       }},
  };
}

// "Default" is the card as it was; "Ideal" with the imperfections switched on records what
// the exact card (switch off) records, in every situation.
TEST_F(TSimRecordedTest, DefaultAndIdealPresetsRecordTheSamplesOfBefore) {
  const uint64_t Recorded[] = {0x7E7B5AD93B0E8C37ull, 0x468BAD737B48A33Aull, 0x56203E5BA49A89EFull,
                               0x6C97FAF1BDE6003Cull, 0x06461513A19AC503ull};
  const std::vector<TSituation> All = Situations();
  ASSERT_EQ(All.size(), std::size(Recorded));
  for (size_t Index = 0; Index < All.size(); ++Index) {
    const TSituation& Situation = All[Index];
    const auto Run = [&](TSimPreset Preset, bool Imperfections) {
      TSimCardConfig Config = ExactConfig();
      Config.UsePreset(Preset);
      Config.Imperfections = Imperfections;
      Config.Seed = 3;
      Install(Config);
      return Digest(Situation.Run(*this));
    };
    EXPECT_EQ(Run(TSimPreset::Default, Situation.Imperfections), Recorded[Index]) << Situation.Name;
    EXPECT_EQ(Run(TSimPreset::Ideal, true), Run(TSimPreset::Default, false)) << Situation.Name;
  }
}

}  // namespace
