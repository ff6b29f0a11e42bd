// The PCM sample codecs and the chain of block handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "signal/uCommon.h"

namespace {

constexpr unsigned char Untouched = 0xA5;

// -------- Decoders --------

struct TDecodeCase {
  const char* Name;
  TSampleDecoder Decoder;
  std::array<unsigned char, 2> Bytes;  // the sample as it lies in the buffer
  Extended Expected;                   // exactly
};

// The hexadecimal values are the products with the extended constants nearest to 1/127.5
// and 1/32767.5; a division would give the neighbouring value in these rows.
const TDecodeCase DecodeCases[] = {
    {"8-bit 0 is exactly -1", DecodeSample8, {0x00}, -1.0L},
    {"8-bit 255 is exactly +1", DecodeSample8, {0xFF}, 1.0L},
    {"8-bit 128 is half a step above the centre", DecodeSample8, {0x80}, 1.0L / 255},
    {"8-bit 127 is half a step below the centre", DecodeSample8, {0x7F}, -1.0L / 255},
    {"8-bit 254 by the constant", DecodeSample8, {0xFE}, 0xf.dfdfdfdfdfdfdffp-4L},
    {"16-bit -32768 is a little beyond -1", DecodeSample16, {0x00, 0x80}, -65536.0L / 65535},
    {"16-bit 32767 by the constant", DecodeSample16, {0xFF, 0x7F}, 0xf.ffefffeffffp-4L},
    {"16-bit 0 is exactly 0", DecodeSample16, {0x00, 0x00}, 0.0L},
    {"16-bit 1 is one step", DecodeSample16, {0x01, 0x00}, 2.0L / 65535},
    {"16-bit 1000 by the constant", DecodeSample16, {0xE8, 0x03}, 0xf.a00fa00fa00fa02p-9L},
    {"16-bit low byte first", DecodeSample16, {0x01, 0x80}, -0xf.ffefffeffffp-4L},
};

void PrintTo(const TDecodeCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class DecodeTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeTest, GivesTheValue) {
  const TDecodeCase& C = GetParam();
  EXPECT_EQ(C.Decoder(C.Bytes.data()), C.Expected);
}

std::string CaseName(const char* Name) {
  std::string Result;
  for (const char* P = Name; *P != '\0'; ++P) {
    Result += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
  }
  return Result;
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeTest, testing::ValuesIn(DecodeCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

TEST(DecodeSample8Test, NoByteDecodesToZeroAndTheScaleRisesEvenly) {
  Extended Previous = -2.0L;
  for (int B = 0; B <= 255; ++B) {
    const auto Byte = static_cast<unsigned char>(B);
    const Extended Value = DecodeSample8(&Byte);
    EXPECT_NE(Value, 0.0L) << "byte " << B;
    EXPECT_GT(Value, Previous) << "byte " << B;
    Previous = Value;
  }
}

// -------- Encoders --------

struct TEncodeCase {
  const char* Name;
  TSampleEncoder Encoder;
  Extended X;
  std::vector<unsigned char> Bytes;  // what must be written, low byte first
};

const TEncodeCase EncodeCases[] = {
    {"8-bit -1 gives 0", EncodeSample8, -1.0L, {0x00}},
    {"8-bit +1 gives 255", EncodeSample8, 1.0L, {0xFF}},
    {"8-bit 0 gives 128 as 127.5 rounds to even", EncodeSample8, 0.0L, {0x80}},
    {"8-bit just below -1 rounds up to 0", EncodeSample8, -1.003L, {0x00}},
    {"8-bit just above +1 rounds down to 255", EncodeSample8, 1.003L, {0xFF}},
    {"8-bit a quarter", EncodeSample8, 0.25L, {0x9F}},  // 159.375
    {"8-bit 128.5 rounds to even 128", EncodeSample8, 2.0L / 255, {0x80}},
    {"16-bit 0.5 gives 16384", EncodeSample16, 0.5L, {0x00, 0x40}},  // 16383.75
    {"16-bit -1 gives -32768 as -32767.5 rounds to even", EncodeSample16, -1.0L, {0x00, 0x80}},
    {"16-bit just below -1 still gives -32768", EncodeSample16, -1.00001L, {0x00, 0x80}},
    {"16-bit 0 gives 0", EncodeSample16, 0.0L, {0x00, 0x00}},
    {"16-bit 2.5 rounds to even 2", EncodeSample16, 5.0L / 65535, {0x02, 0x00}},
    {"16-bit -2.5 rounds to even -2", EncodeSample16, -5.0L / 65535, {0xFE, 0xFF}},
    {"16-bit tiny negative gives 0", EncodeSample16, -1e-6L, {0x00, 0x00}},
    {"16-bit low byte first", EncodeSample16, -0.75L, {0x00, 0xA0}},  // -24575.625
    {"16-bit largest sample", EncodeSample16, 32767.0L / 32767.5L, {0xFF, 0x7F}},
};

void PrintTo(const TEncodeCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncodeTest : public testing::TestWithParam<TEncodeCase> {};

// The sample goes to an odd address inside a guarded buffer: exactly its bytes change.
TEST_P(EncodeTest, WritesExactlyTheSample) {
  const TEncodeCase& C = GetParam();
  std::array<unsigned char, 5> Buffer;
  Buffer.fill(Untouched);
  C.Encoder(Buffer.data() + 1, C.X);
  std::array<unsigned char, 5> Expected;
  Expected.fill(Untouched);
  std::copy(C.Bytes.begin(), C.Bytes.end(), Expected.begin() + 1);
  EXPECT_EQ(Buffer, Expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodeTest, testing::ValuesIn(EncodeCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

struct TRangeCase {
  const char* Name;
  TSampleEncoder Encoder;
  Extended X;
};

const TRangeCase RangeCases[] = {
    {"8-bit 1.01 rounds to 256", EncodeSample8, 1.01L},
    {"8-bit -1.004 rounds to -1", EncodeSample8, -1.004L},
    {"8-bit NaN", EncodeSample8, std::numeric_limits<Extended>::quiet_NaN()},
    {"8-bit infinity", EncodeSample8, std::numeric_limits<Extended>::infinity()},
    {"8-bit huge negative", EncodeSample8, -1e300L},
    {"16-bit +1 rounds to 32768", EncodeSample16, 1.0L},
    {"16-bit -1.0001 rounds to -32771", EncodeSample16, -1.0001L},
    {"16-bit NaN", EncodeSample16, std::numeric_limits<Extended>::quiet_NaN()},
    {"16-bit minus infinity", EncodeSample16, -std::numeric_limits<Extended>::infinity()},
    {"16-bit beyond any integer type", EncodeSample16, 1e30L},
};

void PrintTo(const TRangeCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class RangeTest : public testing::TestWithParam<TRangeCase> {};

TEST_P(RangeTest, RaisesAndLeavesTheDestination) {
  const TRangeCase& C = GetParam();
  std::array<unsigned char, 4> Buffer;
  Buffer.fill(Untouched);
  EXPECT_THROW(C.Encoder(Buffer.data() + 1, C.X), ERangeError);
  for (unsigned char Byte : Buffer) {
    EXPECT_EQ(Byte, Untouched);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RangeTest, testing::ValuesIn(RangeCases),
                         [](const auto& Info) { return CaseName(Info.param.Name); });

// Every sample survives decoding and encoding again: the constants and the rounding agree.
TEST(CodecRoundTripTest, EverySampleComesBack) {
  for (int B = 0; B <= 255; ++B) {
    const auto Byte = static_cast<unsigned char>(B);
    unsigned char Back = 0;
    EncodeSample8(&Back, DecodeSample8(&Byte));
    ASSERT_EQ(Back, Byte) << "byte " << B;
  }
  for (int S = -32768; S <= 32767; ++S) {
    const auto Sample = static_cast<int16_t>(S);
    int16_t Back = 0;
    EncodeSample16(&Back, DecodeSample16(&Sample));
    ASSERT_EQ(Back, Sample) << "sample " << S;
  }
}

struct TChoiceCase {
  int Bits;
  TSampleEncoder Encoder;
  TSampleDecoder Decoder;
};

TEST(CodecChoiceTest, SixteenBitsSelectTheSixteenBitRoutinesEverythingElseEightBit) {
  const TChoiceCase Cases[] = {
      {16, EncodeSample16, DecodeSample16}, {8, EncodeSample8, DecodeSample8},
      {0, EncodeSample8, DecodeSample8},    {24, EncodeSample8, DecodeSample8},
      {32, EncodeSample8, DecodeSample8},   {-16, EncodeSample8, DecodeSample8},
  };
  for (const TChoiceCase& C : Cases) {
    EXPECT_EQ(EncoderFor(C.Bits), C.Encoder) << C.Bits << " bits";
    EXPECT_EQ(DecoderFor(C.Bits), C.Decoder) << C.Bits << " bits";
  }
}

// -------- Block-processing chain --------

// A processor whose handlers write their names into a log as they run.
class SignalProcessingTest : public testing::Test {
 protected:
  TBlockHandler Logging(char Name, int32_t Result) {
    return [this, Name, Result](TDataMatrix&) {
      FLog += Name;
      return Result;
    };
  }

  TSignalProcessing FProcessor;
  TDataMatrix FBlock{{0.25L, 0.5L}, {-0.25L, -0.5L}};
  std::string FLog;
};

TEST_F(SignalProcessingTest, NoHandlersGivesZero) {
  EXPECT_EQ(FProcessor.Process(FBlock), 0);
}

TEST_F(SignalProcessingTest, AddHandlerReturnsTheIndexOfTheNewEntry) {
  EXPECT_EQ(FProcessor.AddHandler(Logging('A', 0)), 0);
  EXPECT_EQ(FProcessor.AddHandler(Logging('B', 0)), 1);
  EXPECT_EQ(FProcessor.AddHandler(Logging('C', 0)), 2);
}

TEST_F(SignalProcessingTest, RunsEveryHandlerInOrderWhenAllGoOn) {
  FProcessor.AddHandler(Logging('A', 0));
  FProcessor.AddHandler(Logging('B', 0));
  const TBlockHandler Twice = Logging('C', 0);
  FProcessor.AddHandler(Twice);
  FProcessor.AddHandler(Twice);
  EXPECT_EQ(FProcessor.Process(FBlock), 0);
  EXPECT_EQ(FLog, "ABCC");
}

TEST_F(SignalProcessingTest, StopsAtTheFirstNonZeroResultAndReturnsIt) {
  FProcessor.AddHandler(Logging('A', 0));
  FProcessor.AddHandler(Logging('B', 7));
  FProcessor.AddHandler(Logging('C', 0));
  EXPECT_EQ(FProcessor.Process(FBlock), 7);
  EXPECT_EQ(FLog, "AB");
  FLog.clear();
  EXPECT_EQ(FProcessor.Process(FBlock), 7);
  EXPECT_EQ(FLog, "AB");
}

TEST_F(SignalProcessingTest, NegativeResultsStopTheChainToo) {
  FProcessor.AddHandler(Logging('A', -1));
  FProcessor.AddHandler(Logging('B', 0));
  EXPECT_EQ(FProcessor.Process(FBlock), -1);
  EXPECT_EQ(FLog, "A");
}

TEST_F(SignalProcessingTest, HandlersShareTheBlockAndSeeEarlierChanges) {
  const TDataMatrix* Seen = nullptr;
  FProcessor.AddHandler([](TDataMatrix& Block) {
    Block[1][0] *= 4;
    Block[0].push_back(1.0L);
    return 0;
  });
  FProcessor.AddHandler([&Seen](TDataMatrix& Block) {
    Seen = &Block;
    return Block[1][0] == -1.0L && Block[0].size() == 3 ? 0 : 1;
  });
  EXPECT_EQ(FProcessor.Process(FBlock), 0);
  EXPECT_EQ(Seen, &FBlock);
  EXPECT_EQ(FBlock[1][0], -1.0L);
}

TEST_F(SignalProcessingTest, AHandlersExceptionLeavesProcessAndSkipsTheRest) {
  FProcessor.AddHandler(Logging('A', 0));
  FProcessor.AddHandler([](TDataMatrix&) -> int32_t { throw ERangeError("range"); });
  FProcessor.AddHandler(Logging('C', 0));
  EXPECT_THROW(FProcessor.Process(FBlock), ERangeError);
  EXPECT_EQ(FLog, "A");
}

// A handler that adds a handler while the chain runs: the new one joins from the next
// block on, and the running handler is not disturbed by the list growing.
TEST_F(SignalProcessingTest, AHandlerAddedDuringProcessRunsFromTheNextBlock) {
  FProcessor.AddHandler([this](TDataMatrix&) {
    FLog += 'A';
    for (int K = 0; K < 64; ++K) {
      FProcessor.AddHandler(Logging('x', 0));
    }
    FLog += 'a';
    return 0;
  });
  EXPECT_EQ(FProcessor.Process(FBlock), 0);
  EXPECT_EQ(FLog, "Aa");
  FLog.clear();
  EXPECT_EQ(FProcessor.Process(FBlock), 0);
  EXPECT_EQ(FLog, "Aa" + std::string(64, 'x'));
}

// A derived processor extends Process and uses the base for the handler list.
class TScalingProcessor : public TSignalProcessing {
 public:
  int32_t Process(TDataMatrix& Block) override {
    for (TDataVector& Channel : Block) {
      for (Extended& Value : Channel) {
        Value *= 2;
      }
    }
    return TSignalProcessing::Process(Block);
  }
};

TEST(DerivedProcessingTest, OverrideRunsBeforeTheHandlersThroughTheBaseInterface) {
  TScalingProcessor Scaling;
  TSignalProcessing& Processor = Scaling;
  Extended Seen = 0;
  Processor.AddHandler([&Seen](TDataMatrix& Block) {
    Seen = Block[0][0];
    return 3;
  });
  TDataMatrix Block{{0.125L}};
  EXPECT_EQ(Processor.Process(Block), 3);
  EXPECT_EQ(Seen, 0.25L);
}

}  // namespace
