// What the output tests share: simulated cards under the manual clock, a card that counts the
// resets of its output, and a fixture that owns the card and the component under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/uWaveOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"
#include "platform/uMessages.h"

// No mixer: the card plays and records at full volume. No imperfections: the recorded
// signal is the circuit's exact response, quantised.
inline TSimCardConfig ManualCard(DWORD MaxRate = 48000) {
  TSimCardConfig Config;
  Config.Clock = TSimClock::Manual;
  Config.HasMixer = false;
  Config.Imperfections = false;
  Config.WaveIn.MaxRate = MaxRate;
  Config.WaveOut.MaxRate = MaxRate;
  return Config;
}

// Accepts every channel count, depth and rate it is asked for.
inline TSimCardConfig AnythingCard() {
  TSimCardConfig Config = ManualCard(0xFFFFFFFFu);
  Config.WaveIn.MinRate = Config.WaveOut.MinRate = 1;
  Config.WaveIn.MaxChannels = Config.WaveOut.MaxChannels = 0xFFFF;
  Config.WaveIn.Bits = Config.WaveOut.Bits = {8, 16, 24, 32, 64};
  return Config;
}

inline std::string OutputServiceText(MMRESULT Code) {
  char Text[MAXERRORLENGTH] = {};
  waveOutGetErrorTextA(Code, Text, MAXERRORLENGTH);
  return Text;
}

// Counts how often the host stops the output stream, which it does for every waveOutReset.
class TCountingCard : public TSimCard {
 public:
  using TSimCard::TSimCard;
  int FOutputStops = 0;

  MMRESULT OpenWaveOut(UINT Device, const WAVEFORMATEX& Format, TPlaybackSource& Source,
                       std::unique_ptr<TDriverStream>& Stream) override {
    std::unique_ptr<TDriverStream> Inner;
    const MMRESULT Result = TSimCard::OpenWaveOut(Device, Format, Source, Inner);
    if (Result == MMSYSERR_NOERROR) Stream = std::make_unique<TCounted>(std::move(Inner), *this);
    return Result;
  }

 private:
  class TCounted : public TDriverStream {
   public:
    TCounted(std::unique_ptr<TDriverStream> Inner, TCountingCard& Card)
        : FInner(std::move(Inner)), FCard(Card) {}
    MMRESULT Start() override { return FInner->Start(); }
    MMRESULT Stop() override {
      ++FCard.FOutputStops;
      return FInner->Stop();
    }

   private:
    std::unique_ptr<TDriverStream> FInner;
    TCountingCard& FCard;
  };
};

class WaveOutFixture : public testing::Test {
 protected:
  void SetUp() override { ClearFaults(); }

  void TearDown() override {
    WaveOut.reset();
    ClearFaults();
    SetDriverTable({});
    Card.reset();
  }

  void UseCard(TSimCardConfig Config = ManualCard()) {
    Card = std::make_shared<TCountingCard>(std::move(Config));
    SetDriverTable({Card});
  }

  template <typename T = TWaveOut>
  T& Make() {
    auto Component = std::make_unique<T>();
    T& Result = *Component;
    WaveOut = std::move(Component);
    WaveOut->FMessageProc = [this](const std::string& Text, bool Normal) {
      if (!Normal) Errors.push_back(Text);
    };
    return Result;
  }

  // The component with the card's richest format, chosen as the main window does.
  TWaveOut& MakeChosen() {
    TWaveOut& Out = Make();
    Out.SetDevice(0);
    return Out;
  }

  static void Drain() {
    for (int Round = 0; Round < 5; ++Round) ProcessMessages();
  }

  std::shared_ptr<TCountingCard> Card;
  std::unique_ptr<TWaveOut> WaveOut;
  std::vector<std::string> Errors;
};

// The 16-bit samples of channel Channel of one stereo buffer.
inline std::vector<int16_t> Samples16(const WAVEHDR& Header, int Channel) {
  std::vector<int16_t> Values(Header.dwBufferLength / 4);
  for (size_t Frame = 0; Frame < Values.size(); ++Frame) {
    std::memcpy(&Values[Frame], Header.lpData + (2 * Frame + Channel) * 2, 2);
  }
  return Values;
}
