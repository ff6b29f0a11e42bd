// The stages of the simulated card's signal path: output conversion, the circuit's settings,
// the analogue input in its frequency and time-domain forms, the converter and the meter.
#include "platform/sim/uSimStages.h"

#include <cstring>

namespace {

constexpr Extended Pi = 3.141592653589793238462643383279502884L;

// The converters use the same scale as the program's sample codecs: 16 bits map full
// scale to 32767.5, 8 bits to 127.5 around 127.5.
Extended DecodeSample(const BYTE* Data, WORD Bits) {
  if (Bits == 16) {
    int16_t Sample;
    std::memcpy(&Sample, Data, sizeof Sample);
    return static_cast<Extended>(Sample) / 32767.5L;
  }
  return (static_cast<Extended>(*Data) - 127.5L) / 127.5L;
}

}  // namespace

void SimDecodeOutput(const BYTE* Data, size_t Frames, const WAVEFORMATEX& Format, Extended Level,
                     TSimBlock& Volts) {
  const size_t Bytes = Format.wBitsPerSample / 8;
  for (auto& Channel : Volts) Channel.resize(Frames);
  for (size_t T = 0; T < Frames; ++T) {
    const BYTE* Frame = Data + T * Format.nBlockAlign;
    for (int K = 0; K < 2; ++K) {
      const int Channel = std::min<int>(K, Format.nChannels - 1);
      Volts[K][T] = DecodeSample(Frame + Channel * Bytes, Format.wBitsPerSample) * Level;
    }
  }
}

TSimCircuit SimCircuit(const TSimEffects& Effects, const TSimComponent& Component) {
  TSimCircuit Circuit;
  Circuit.OutputResistance = Effects.OutputResistance;
  Circuit.OutputInductance = Effects.OutputInductance;
  Circuit.InputResistance = Effects.InputResistance;
  Circuit.InputCapacitance = Effects.InputCapacitance;
  Circuit.Component = Component;
  Circuit.ReferenceResistance = Effects.ReferenceResistance;
  Circuit.ReferenceInductance = Effects.ReferenceInductance;
  return Circuit;
}

TSimAnalogueInput::TSimAnalogueInput(const TSimEffects& Effects, Extended Rate)
    : FCrosstalk(Effects.Crosstalk),
      FHighPass(Effects.HighPass),
      FLowPass(Effects.LowPass),
      FLowPassQ(Effects.LowPassQ),
      FDelay(Effects.SamplingDelay),
      FRate(Rate),
      FHumFrequency(Effects.HumFrequency),
      FHumLevel(Effects.HumFrequency > 0 ? Effects.HumLevel : 0) {
  for (int C = 0; C < 2; ++C) {
    TChannel& Channel = FChannels[C];
    // The bilinear transform s = 2 Rate (1 - 1/z) / (1 + 1/z), with K = Omega_c / (2 Rate).
    if (FHighPass[C] > 0) {
      const Extended K = Pi * FHighPass[C] / Rate;
      Channel.HighPass = true;
      Channel.HighPassPole = 1 - K;
      Channel.HighPassGain = 1 / (1 + K);
    }
    if (FLowPass[C] > 0) {
      const Extended K = Pi * FLowPass[C] / Rate;
      const Extended Q = FLowPassQ[C];
      const Extended Norm = 1 / (1 + K / Q + K * K);
      Channel.LowPass = true;
      Channel.B0 = K * K * Norm;
      Channel.B1 = 2 * Channel.B0;
      Channel.B2 = Channel.B0;
      Channel.A1 = 2 * (K * K - 1) * Norm;
      Channel.A2 = (1 - K / Q + K * K) * Norm;
    }
    if (FDelay[C] > 0) {
      const Extended Frames = std::min<Extended>(FDelay[C] * Rate, MostDelayFrames);
      Channel.Delay = true;
      Channel.DelayFrames = static_cast<int>(std::floor(Frames));
      Channel.DelayFraction = Frames - Channel.DelayFrames;
    }
  }
}

TSimTransfer TSimAnalogueInput::Mix(const TSimTransfer& Points) const {
  if (!HasCrosstalk()) return Points;
  TSimTransfer Result;
  for (int K = 0; K < 2; ++K)
    for (int C = 0; C < 2; ++C) Result[K][C] = Points[K][C] + FCrosstalk[C] * Points[K][1 - C];
  return Result;
}

TSimComplex TSimAnalogueInput::Filters(int Channel, Extended Omega) const {
  const TSimComplex S(0, Omega);
  TSimComplex H = 1;
  if (FHighPass[Channel] > 0) H *= S / (S + 2 * Pi * FHighPass[Channel]);
  if (FLowPass[Channel] > 0) {
    const Extended W = 2 * Pi * FLowPass[Channel];
    H *= W * W / (S * S + S * (W / FLowPassQ[Channel]) + W * W);
  }
  if (FDelay[Channel] > 0) H *= std::polar(1.0L, -Omega * FDelay[Channel]);
  return H;
}

TSimTransfer TSimAnalogueInput::Through(const TSimTransfer& Points, Extended Omega) const {
  TSimTransfer Result = Mix(Points);
  if (!HasFilters()) return Result;
  for (int C = 0; C < 2; ++C) {
    const TSimComplex H = Filters(C, Omega);
    for (int K = 0; K < 2; ++K) Result[K][C] *= H;
  }
  return Result;
}

TSimFrame TSimAnalogueInput::Filter(const TSimFrame& Channels) {
  TSimFrame Result = Channels;
  for (int C = 0; C < 2; ++C) {
    TChannel& Channel = FChannels[C];
    Extended X = Result[C];
    if (Channel.HighPass) {
      const Extended Y =
          (X - Channel.X1 + Channel.HighPassPole * Channel.Y1) * Channel.HighPassGain;
      Channel.X1 = X;
      Channel.Y1 = Y;
      X = Y;
    }
    if (Channel.LowPass) {
      const Extended Y = Channel.B0 * X + Channel.S1;
      Channel.S1 = Channel.B1 * X - Channel.A1 * Y + Channel.S2;
      Channel.S2 = Channel.B2 * X - Channel.A2 * Y;
      X = Y;
    }
    if (Channel.Delay) {
      constexpr int Size = MostDelayFrames + 2;
      Channel.History[Channel.Head] = X;
      const Extended Later = Channel.History[(Channel.Head - Channel.DelayFrames + Size) % Size];
      const Extended Earlier =
          Channel.History[(Channel.Head - Channel.DelayFrames - 1 + Size) % Size];
      X = Later + Channel.DelayFraction * (Earlier - Later);
      Channel.Head = (Channel.Head + 1) % Size;
    }
    Result[C] = X;
  }
  return Result;
}

void TSimAnalogueInput::Reset() {
  for (TChannel& Channel : FChannels) {
    Channel.X1 = Channel.Y1 = 0;
    Channel.S1 = Channel.S2 = 0;
    Channel.History.fill(0);
  }
}

void TSimAnalogueInput::StartHum(uint64_t Frame) {
  // The phase from the frame count itself, so that the hum runs on without drift.
  Extended Cycles = FHumFrequency * static_cast<Extended>(Frame) / FRate;
  Cycles -= std::floor(Cycles);
  const Extended Phase = 2 * Pi * Cycles;
  const Extended Turn = 2 * Pi * FHumFrequency / FRate;
  FHumNow = std::sin(Phase);
  FHumBefore = std::sin(Phase - Turn);
  FHumTwoCos = 2 * std::cos(Turn);
}

TSimNoise::TSimNoise(uint64_t Seed) : FState(SimSplitMix(Seed)) {}
