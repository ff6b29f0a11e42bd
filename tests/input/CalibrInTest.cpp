// Input calibration: the tables, the correction of measurement blocks, and the two
// calibration handlers including the dropping of steps without signal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "input/uCalibrIn.h"

namespace {

// Exercises TCalibrIn, which corrects every channel of a block by the offset and factor of the
// channel's attenuation step and learns both from calibration blocks. The step has to be set
// before a block is handed over, because calibration writes to the current step and Process reads
// from it. The fixture gathers the reported messages and reads the tables through Channels(). The
// blocks are square waves of known middle and swing, so the expected offsets and factors can be
// worked out by hand.
struct TMessage {
  std::string Text;
  bool Normal;
};

// A block of one vector per channel; each channel alternates Mid + Half and Mid - Half.
TDataMatrix Alternating(const std::vector<std::pair<Extended, Extended>>& MidHalf,
                        size_t Frames = 64) {
  TDataMatrix Block;
  for (const auto& [Mid, Half] : MidHalf) {
    TDataVector Channel(Frames);
    // With an even number of frames the two levels balance, so the channel's mean is Mid. A Half
    // of zero gives a constant channel, which counts as silent whatever its Mid.
    for (size_t K = 0; K < Frames; ++K) {
      Channel[K] = K % 2 == 0 ? Mid + Half : Mid - Half;
    }
    Block.push_back(Channel);
  }
  return Block;
}

class CalibrIn : public ::testing::Test {
 protected:
  CalibrIn() {
    FCalibrIn.FMessageProc = [this](const std::string& Text, bool Normal) {
      FMessages.push_back({Text, Normal});
    };
  }

  Extended Factor(size_t Channel, size_t Step) const {
    return FCalibrIn.Channels()[Channel].Steps[Step].Factor;
  }
  Extended Offset(size_t Channel, size_t Step) const {
    return FCalibrIn.Channels()[Channel].Steps[Step].Offset;
  }
  // An uncalibrated step S has the factor 2^S: 1, 2, 4, 8, 16. The loops follow the present table
  // sizes, so the check also holds after steps were dropped. Powers of two are exact, which allows
  // EXPECT_EQ.
  void ExpectDefaultFactors() const {
    for (size_t C = 0; C < FCalibrIn.Channels().size(); ++C) {
      for (size_t S = 0; S < FCalibrIn.Channels()[C].Steps.size(); ++S) {
        EXPECT_EQ(Factor(C, S), std::ldexp(1.0L, static_cast<int>(S))) << C << "/" << S;
      }
    }
  }

  TCalibrIn FCalibrIn;
  std::vector<TMessage> FMessages;
};

TEST_F(CalibrIn, StartsWithTwoChannelsOfFiveUncalibratedSteps) {
  ASSERT_EQ(FCalibrIn.GetChannelCount(), 2);
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 5);
  EXPECT_EQ(FCalibrIn.ReferenceChannel, 0);
  for (int32_t C = 0; C < 2; ++C) {
    EXPECT_EQ(FCalibrIn.GetAttenuation(C), 0);
    ASSERT_EQ(FCalibrIn.Channels()[C].Steps.size(), 5u);
    for (size_t S = 0; S < 5; ++S) {
      EXPECT_EQ(Offset(C, S), 0.0L);
    }
  }
  ExpectDefaultFactors();
}

TEST_F(CalibrIn, ProcessCorrectsEachChannelAtItsStepThenRunsTheChain) {
  FCalibrIn.SetAttenuation(0, 3);
  TDataMatrix Seen;
  // The handler's 7 must come back as the result of Process; with no handler the result is 0.
  FCalibrIn.AddHandler([&Seen](TDataMatrix& Block) {
    Seen = Block;
    return 7;
  });
  TDataMatrix Block = Alternating({{0.0L, 0.01L}, {0.0L, 0.3L}});
  EXPECT_EQ(FCalibrIn.Process(Block), 7);
  ASSERT_EQ(Seen.size(), 2u);
  // Step 3 has the factor 8, and scaling by a power of two does not round, so 0.01 * 8 equals 0.08
  // exactly. Channel 1 is still at step 0 with the factor 1.
  EXPECT_EQ(Seen[0][0], 0.08L);
  EXPECT_EQ(Seen[0][1], -0.08L);
  EXPECT_EQ(Seen[1][0], 0.3L);
  EXPECT_EQ(Seen[1][1], -0.3L);
  EXPECT_EQ(Seen, Block) << "the chain works on the block itself";
}

TEST_F(CalibrIn, ProcessSubtractsTheMeasuredOffsetBeforeTheFactor) {
  FCalibrIn.SetAttenuation(1, 2);
  TDataMatrix Silence = Alternating({{0.02L, 0.0L}, {-0.01L, 0.0L}});
  FCalibrIn.CalibrateOffset(Silence);
  // Channel 1 starts with -0.01 + 0.1 = 0.09. Less its offset of -0.01 this is 0.1, and times the
  // factor 4 of step 2 it is 0.4. Applying the factor first would give 0.36 + 0.01 = 0.37.
  TDataMatrix Block = Alternating({{0.02L, 0.1L}, {-0.01L, 0.1L}});
  EXPECT_EQ(FCalibrIn.Process(Block), 0);
  EXPECT_NEAR(static_cast<double>(Block[0][0]), 0.1, 1e-15);
  EXPECT_NEAR(static_cast<double>(Block[1][0]), 0.4, 1e-15);
  EXPECT_NEAR(static_cast<double>(Block[1][1]), -0.4, 1e-15);
}

TEST_F(CalibrIn, CalibrateOffsetStoresTheMeanAtTheCurrentStepAndLeavesTheBlock) {
  FCalibrIn.SetAttenuation(0, 2);
  FCalibrIn.SetAttenuation(1, 4);
  TDataMatrix Shown;
  FCalibrIn.OnCalibrationData = [&Shown](TDataMatrix& Block) {
    Shown = Block;
    return 5;
  };
  TDataMatrix Block = Alternating({{0.02L, 0.0L}, {0.0L, 0.1L}});
  const TDataMatrix Recorded = Block;
  // The result is 1 although the data callback returned 5: the callback only gets to see the
  // block.
  EXPECT_EQ(FCalibrIn.CalibrateOffset(Block), 1);
  EXPECT_EQ(Block, Recorded);
  EXPECT_EQ(Shown, Recorded);
  EXPECT_NEAR(static_cast<double>(Offset(0, 2)), 0.02, 1e-18);
  // A signal balanced about zero has no mean, so it leaves no offset behind.
  EXPECT_EQ(Offset(1, 4), 0.0L);
  for (size_t S : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(Offset(0, S), 0.0L) << "step " << S;
  }
}

TEST_F(CalibrIn, CalibrateAmplitudeScalesTheOtherChannelToTheReference) {
  FCalibrIn.SetAttenuation(1, 1);
  // Each channel is centred on its own mean first, so the offsets 0.05 and -0.03 play no part in
  // the ratio 0.4 / 0.2 = 2.
  TDataMatrix Block = Alternating({{0.05L, 0.4L}, {-0.03L, 0.2L}});
  EXPECT_EQ(FCalibrIn.CalibrateAmplitude(Block), 1);
  EXPECT_NEAR(static_cast<double>(Factor(1, 1)), 2.0, 1e-15);
  EXPECT_EQ(Factor(0, 0), 1.0L) << "the reference keeps its factor";
  // The block is left centred but not scaled: channel 1 reads -0.2 and not -0.4. CalibrateOffset,
  // in contrast, leaves its block as recorded.
  EXPECT_NEAR(static_cast<double>(Block[0][0]), 0.4, 1e-15) << "left centred";
  EXPECT_NEAR(static_cast<double>(Block[1][1]), -0.2, 1e-15) << "left centred";
  EXPECT_TRUE(FMessages.empty());
}

TEST_F(CalibrIn, CalibrateAmplitudeUsesTheReferenceFactorAtItsStep) {
  // First phase: channel 1 at step 0 is scaled to channel 0 (Amp 0.8 against 0.5).
  TDataMatrix First = Alternating({{0.0L, 0.4L}, {0.0L, 0.25L}});
  FCalibrIn.CalibrateAmplitude(First);
  EXPECT_NEAR(static_cast<double>(Factor(1, 0)), 1.6, 1e-15);
  // Second phase: channel 1 is the reference at step 0, channel 0 is calibrated at step 2,
  // against the corrected amplitude 0.5 * 1.6 of the reference.
  FCalibrIn.ReferenceChannel = 1;
  FCalibrIn.SetAttenuation(0, 2);
  TDataMatrix Second = Alternating({{0.0L, 0.1L}, {0.0L, 0.25L}});
  FCalibrIn.CalibrateAmplitude(Second);
  // The reference counts as 0.5 * 1.6 = 0.8 against 0.2 on channel 0, which gives 4. Without the
  // reference's own factor the result would be 0.5 / 0.2 = 2.5.
  EXPECT_NEAR(static_cast<double>(Factor(0, 2)), 4.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(Factor(1, 0)), 1.6, 1e-15) << "the reference keeps its factor";
  EXPECT_EQ(Factor(0, 0), 1.0L) << "the base of the scale";
}

// A sample at the centre level belongs to neither half-wave, so where its noise puts it must
// not move the factor: here the reference's two centre samples fall one to each side, the
// other channel's both above.
TEST_F(CalibrIn, CalibrateAmplitudeIgnoresWhereCentreSamplesFall) {
  constexpr Extended Tiny = 1e-7L;
  const Extended Reference[] = {0.4L, 0.4L, Tiny, -0.4L, -0.4L, -Tiny};
  const Extended Other[] = {0.2L, 0.2L, Tiny, -0.2L, -0.2L, Tiny};
  TDataMatrix Block(2);
  for (int Period = 0; Period < 10; ++Period) {
    Block[0].insert(Block[0].end(), std::begin(Reference), std::end(Reference));
    Block[1].insert(Block[1].end(), std::begin(Other), std::end(Other));
  }
  // Averaging all samples on each side of the centre would give swings of about 0.533 and 0.3, and
  // so a factor near 1.78. Without the centre samples it is 0.4 / 0.2 = 2, and the tolerance
  // leaves room for Tiny.
  EXPECT_EQ(FCalibrIn.CalibrateAmplitude(Block), 1);
  EXPECT_NEAR(static_cast<double>(Factor(1, 0)), 2.0, 1e-5);
}

// Tables read through Channels() go back through SetTables; tables that do not fit the
// channels, or that hold no usable factor, are refused and change nothing.
TEST_F(CalibrIn, SetTablesPutsBackWhatChannelsGave) {
  TCalibrIn Source;
  // Three steps against the fixture's five, so taking over the tables must change the number of
  // steps as well.
  Source.SetAttenuationCount(3);
  TDataMatrix Silence = Alternating({{0.02L, 0.0L}, {-0.01L, 0.0L}});
  Source.CalibrateOffset(Silence);
  std::vector<TChannelCalibration> Tables = Source.Channels();
  // A value unlike the default 4 of this step, so that finding it later proves it came from the
  // tables.
  Tables[1].Steps[2].Factor = 4.25L;

  FCalibrIn.SetAttenuation(0, 4);
  ASSERT_TRUE(FCalibrIn.SetTables(Tables));
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 3);
  EXPECT_EQ(FCalibrIn.GetAttenuation(0), 2) << "held to the last step";
  EXPECT_EQ(Offset(0, 0), Tables[0].Steps[0].Offset);
  EXPECT_EQ(Offset(1, 0), Tables[1].Steps[0].Offset);
  EXPECT_EQ(Factor(1, 2), 4.25L);

  struct TCase {
    const char* Name;
    std::function<void(std::vector<TChannelCalibration>&)> Spoil;
  };
  // Each case breaks one rule and keeps the others. Where the number of steps is wrong, both
  // channels change alike, so that the refusal cannot come from unequal lengths.
  const TCase Cases[] = {
      {"one channel too few", [](auto& T) { T.pop_back(); }},
      {"one channel too many", [](auto& T) { T.push_back(T.back()); }},
      {"channels of different lengths", [](auto& T) { T[1].Steps.pop_back(); }},
      {"no step",
       [](auto& T) {
         T[0].Steps.clear();
         T[1].Steps.clear();
       }},
      {"six steps",
       [](auto& T) {
         // The added steps are copies of a usable one, so only their number is at fault.
         // SetAttenuationCount does accept more than five steps.
         T[0].Steps.resize(6, T[0].Steps[0]);
         T[1].Steps.resize(6, T[1].Steps[0]);
       }},
      {"a zero factor", [](auto& T) { T[0].Steps[1].Factor = 0; }},
      {"a negative factor", [](auto& T) { T[1].Steps[0].Factor = -1; }},
      {"an infinite offset", [](auto& T) { T[1].Steps[0].Offset = INFINITY; }},
      {"a factor that is not a number", [](auto& T) { T[0].Steps[2].Factor = NAN; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<TChannelCalibration> Spoilt = Tables;
    // A valid change in the very first entry. If the tables were copied while they are still being
    // checked, this 0.5 would remain after the refusal.
    Spoilt[0].Steps[0].Offset = 0.5L;
    Case.Spoil(Spoilt);
    EXPECT_FALSE(FCalibrIn.SetTables(Spoilt));
    EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 3);
    EXPECT_EQ(Offset(0, 0), Tables[0].Steps[0].Offset) << "nothing changed";
  }
}

TEST_F(CalibrIn, SilentChannelDropsItsStepAndAllAboveForEveryChannel) {
  FCalibrIn.SetAttenuation(0, 4);
  FCalibrIn.SetAttenuation(1, 3);
  FCalibrIn.ReferenceChannel = 0;
  // Channel 0 is the reference with a signal but at step 4: it must end at the new last step.
  TDataMatrix Block = Alternating({{0.0L, 0.4L}, {0.01L, 0.0L}});
  EXPECT_EQ(FCalibrIn.CalibrateAmplitude(Block), 1);
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 3);
  for (int32_t C = 0; C < 2; ++C) {
    EXPECT_EQ(FCalibrIn.Channels()[C].Steps.size(), 3u) << "channel " << C;
    EXPECT_EQ(FCalibrIn.GetAttenuation(C), 2) << "channel " << C;
  }
  // The silent channel gets no new factor, and the steps that remain keep theirs.
  ExpectDefaultFactors();
  EXPECT_TRUE(FMessages.empty()) << "dropping steps is silent";
}

TEST_F(CalibrIn, SilentChannelAtStepZeroKeepsStepZeroAndReports) {
  TDataMatrix Block = Alternating({{0.0L, 0.4L}, {0.0L, 0.0L}});
  EXPECT_EQ(FCalibrIn.CalibrateAmplitude(Block), 1);
  // Dropping step 0 too would leave an empty table, so one step stays and the failure is reported
  // instead.
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 1);
  EXPECT_EQ(FCalibrIn.GetAttenuation(0), 0);
  EXPECT_EQ(FCalibrIn.GetAttenuation(1), 0);
  ExpectDefaultFactors();
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0].Text, "No signal on amplitude calibration.");
  EXPECT_FALSE(FMessages[0].Normal);
  // The table can still correct a block.
  TDataMatrix Next = Alternating({{0.0L, 0.1L}, {0.0L, 0.1L}});
  EXPECT_EQ(FCalibrIn.Process(Next), 0);
  EXPECT_EQ(Next[0][0], 0.1L);
}

TEST_F(CalibrIn, SilentReferenceReportsOnceAndChangesNoFactor) {
  // Channel 0 has its signal and comes first; the silent reference must not leave it with a
  // factor of its own amplitude alone.
  FCalibrIn.ReferenceChannel = 1;
  FCalibrIn.SetAttenuation(0, 2);
  TDataMatrix Block = Alternating({{0.0L, 0.1L}, {0.02L, 0.0L}});
  EXPECT_EQ(FCalibrIn.CalibrateAmplitude(Block), 1);
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0].Text, "No signal on amplitude calibration.");
  EXPECT_FALSE(FMessages[0].Normal);
  // A silent reference says nothing about the other channel's step, so no step is dropped, unlike
  // with a silent channel under calibration.
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 5);
  ExpectDefaultFactors();
}

TEST_F(CalibrIn, VectorsBeyondTheChannelTablesAreLeftAlone) {
  // The two extra vectors have both a middle and a swing, so centring or scaling them would show.
  TDataMatrix Block = Alternating({{0.0L, 0.4L}, {0.0L, 0.2L}, {0.3L, 0.1L}, {-0.3L, 0.2L}});
  const TDataVector Third = Block[2];
  const TDataVector Fourth = Block[3];
  FCalibrIn.SetAttenuation(0, 1);
  FCalibrIn.Process(Block);
  FCalibrIn.CalibrateOffset(Block);
  FCalibrIn.CalibrateAmplitude(Block);
  EXPECT_EQ(Block[2], Third);
  EXPECT_EQ(Block[3], Fourth);
  EXPECT_EQ(FCalibrIn.GetChannelCount(), 2);
}

TEST_F(CalibrIn, ChannelOutsideTheTableRaisesRangeError) {
  // The nearest wrong channel on either side and one far off. A wrong channel raises an error,
  // while a wrong step is accepted and held.
  for (const int32_t Channel : {-1, 2, 1000}) {
    EXPECT_THROW(FCalibrIn.SetAttenuation(Channel, 0), ERangeError) << Channel;
    EXPECT_THROW(FCalibrIn.GetAttenuation(Channel), ERangeError) << Channel;
  }
}

TEST_F(CalibrIn, StepOutsideTheTableIsHeldToTheNearestStep) {
  struct TCase {
    const char* Name;
    int32_t Step;
    Extended Factor;
  };
  const TCase Cases[] = {
      {"one above the last", 5, 16.0L},
      {"far above", 1000, 16.0L},
      {"below the first", -1, 1.0L},
      {"far below", -1000, 1.0L},
  };
  for (const TCase& Case : Cases) {
    TCalibrIn Calibration;
    Calibration.SetAttenuation(0, Case.Step);
    // The step is stored as given and held to the table only where it is used, so the getter still
    // returns 1000 or -1000.
    EXPECT_EQ(Calibration.GetAttenuation(0), Case.Step) << Case.Name << ": kept as set";
    TDataMatrix Block = Alternating({{0.0L, 0.01L}});
    Calibration.Process(Block);
    // Process comes before the offset calibration below, while the offset is still zero, so the
    // sample is scaled by the factor alone.
    EXPECT_EQ(Block[0][0], 0.01L * Case.Factor) << Case.Name;
    TDataMatrix Silence = Alternating({{0.03L, 0.0L}});
    Calibration.CalibrateOffset(Silence);
    // Steps 5 and 1000 act as step 4, the negative ones as step 0.
    const size_t Held = Case.Step < 0 ? 0 : 4;
    EXPECT_NEAR(static_cast<double>(Calibration.Channels()[0].Steps[Held].Offset), 0.03, 1e-15)
        << Case.Name;
  }
}

TEST_F(CalibrIn, AttenuationCountNeverFallsBelowOneStep) {
  struct TCase {
    const char* Name;
    int32_t Count;
    int32_t Expected;
  };
  const TCase Cases[] = {
      {"shrink", 2, 2}, {"same", 5, 5}, {"zero", 0, 1}, {"negative", -3, 1}, {"grow", 7, 7}};
  for (const TCase& Case : Cases) {
    TCalibrIn Calibration;
    Calibration.SetAttenuation(1, 4);
    Calibration.SetAttenuationCount(Case.Count);
    EXPECT_EQ(Calibration.GetAttenuationCount(), Case.Expected) << Case.Name;
    EXPECT_EQ(Calibration.Channels()[1].Steps.size(), static_cast<size_t>(Case.Expected))
        << Case.Name;
    // Unlike SetAttenuation, a change of the count moves the stored step: 4 becomes 1 when two
    // steps are left, and stays 4 when the table grows to seven.
    EXPECT_EQ(Calibration.GetAttenuation(1), std::min(4, Case.Expected - 1)) << Case.Name;
    const auto& Steps = Calibration.Channels()[0].Steps;
    // Added steps carry on the powers of two; the last of seven has the factor 64.
    EXPECT_EQ(Steps.back().Factor, std::ldexp(1.0L, Case.Expected - 1)) << Case.Name;
  }
}

TEST_F(CalibrIn, NewChannelsCopyTheLastOneOrStartFresh) {
  FCalibrIn.SetAttenuation(1, 3);
  FCalibrIn.SetAttenuationCount(4);
  // Puts 0.05 into step 3 of channel 1, a mark by which the copies can be told from fresh
  // channels.
  TDataMatrix Silence = Alternating({{0.0L, 0.0L}, {0.05L, 0.0L}});
  FCalibrIn.CalibrateOffset(Silence);
  FCalibrIn.SetChannelCount(4);
  ASSERT_EQ(FCalibrIn.GetChannelCount(), 4);
  for (size_t C = 2; C < 4; ++C) {
    EXPECT_EQ(FCalibrIn.Channels()[C].CurrentStep, 3);
    EXPECT_EQ(FCalibrIn.Channels()[C].Steps.size(), 4u);
    EXPECT_EQ(Offset(C, 3), Offset(1, 3));
  }
  FCalibrIn.SetChannelCount(1);
  EXPECT_EQ(FCalibrIn.GetChannelCount(), 1);
  FCalibrIn.SetChannelCount(0);
  // The step count is read from the channels, so without channels it is 0.
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 0);
  TDataMatrix Block = Alternating({{0.0L, 0.5L}});
  EXPECT_EQ(FCalibrIn.Process(Block), 0);
  EXPECT_EQ(Block[0][0], 0.5L) << "no table, no correction";
  // With no channel left to copy, the new ones start with five steps, not with the four set
  // earlier.
  FCalibrIn.SetChannelCount(2);
  EXPECT_EQ(FCalibrIn.GetAttenuationCount(), 5);
  EXPECT_EQ(FCalibrIn.GetAttenuation(1), 0);
  ExpectDefaultFactors();
}

}  // namespace
