// PCM sample codecs and the block-processing chain shared by the input and output sides.
#include "signal/uCommon.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The extended values nearest to 1/127.5 and 1/32767.5: the decoders multiply by these
// rather than divide, so every decoded value is one correctly rounded product.
constexpr Extended Inv127_5 = 0.007843137254901960784735581L;
constexpr Extended Inv32767_5 = 3.051804379339284352038479e-05L;
static_assert(Inv127_5 == 2.0L / 255, "1/127.5 must be the nearest extended value");
static_assert(Inv32767_5 == 2.0L / 65535, "1/32767.5 must be the nearest extended value");

// Rounds in the floating-point unit's mode (to nearest, halves to even) and checks the
// result against the sample's range; NaN fails the check as well.
Extended RoundChecked(Extended Value, Extended Low, Extended High) {
  const Extended Rounded = std::nearbyint(Value);
  if (!(Rounded >= Low && Rounded <= High)) {
    throw ERangeError("Range check error");
  }
  return Rounded;
}

}  // namespace

void EncodeSample8(void* Dest, Extended X) {
  const Extended Rounded = RoundChecked(X * 127.5L + 127.5L, 0.0L, 255.0L);
  const auto Sample = static_cast<uint8_t>(Rounded);
  std::memcpy(Dest, &Sample, sizeof Sample);
}

void EncodeSample16(void* Dest, Extended X) {
  const Extended Rounded = RoundChecked(X * 32767.5L, -32768.0L, 32767.0L);
  const auto Sample = static_cast<int16_t>(Rounded);
  std::memcpy(Dest, &Sample, sizeof Sample);
}

Extended DecodeSample8(const void* Src) {
  uint8_t Sample;
  std::memcpy(&Sample, Src, sizeof Sample);
  return (static_cast<Extended>(Sample) - 127.5L) * Inv127_5;
}

Extended DecodeSample16(const void* Src) {
  int16_t Sample;
  std::memcpy(&Sample, Src, sizeof Sample);
  return static_cast<Extended>(Sample) * Inv32767_5;
}

TSampleEncoder EncoderFor(int BitsPerSample) {
  return BitsPerSample == 16 ? &EncodeSample16 : &EncodeSample8;
}

TSampleDecoder DecoderFor(int BitsPerSample) {
  return BitsPerSample == 16 ? &DecodeSample16 : &DecodeSample8;
}

int32_t TSignalProcessing::AddHandler(TBlockHandler Handler) {
  FHandlers.push_back(std::move(Handler));
  return static_cast<int32_t>(FHandlers.size() - 1);
}

int32_t TSignalProcessing::Process(TDataMatrix& Block) {
  // A handler may add handlers while it runs, which can move the list: call a copy, and
  // leave handlers added during this block for the next one.
  const size_t Count = FHandlers.size();
  for (size_t Index = 0; Index < Count; ++Index) {
    const TBlockHandler Handler = FHandlers[Index];
    const int32_t Result = Handler(Block);
    if (Result != 0) {
      return Result;
    }
  }
  return 0;
}

double StepVolume(int32_t Step) {
  if (Step < 0) return 1.0;
  if (Step >= 31) return 0.0;
  return static_cast<double>(1.0L / static_cast<Extended>(int32_t{1} << Step));
}
