// The run controller's handlers on a window over a simulated card with the manual clock,
// so that no block arrives on its own: the saturation and weak-signal handlers that step
// the attenuations, the calibration trace and the sample-rate matching at the start of a
// measurement.
#include <gtest/gtest.h>

#include <QLineSeries>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/uTarnel.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

// Named in TfmLCR as its friend, so it stays outside the unnamed namespace.
class TfmLCRTestAccess {
 public:
  // The forwarders pass the handler's result through unchanged. For the overload and underload
  // handlers 1 means a step was changed, and 0 that nothing was left to change.
  static int32_t OutputOverload(TfmLCR& Form, int32_t Channel) {
    return Form.OutputOverload(Channel);
  }
  static int32_t InputOverload(TfmLCR& Form, int32_t Channel) {
    return Form.InputOverload(Channel);
  }
  static int32_t InputUnderload(TfmLCR& Form, int32_t Channel) {
    return Form.InputUnderload(Channel);
  }
  static int32_t PlotCalibrBlock(TfmLCR& Form, TDataMatrix& Data) {
    return Form.PlotCalibrBlock(Data);
  }
};

namespace {

using TAccess = TfmLCRTestAccess;

struct TLogLine {
  std::string Text;
  bool Red;
  bool operator==(const TLogLine&) const = default;
};

// googletest prints a failed comparison through this operator. It is found by the type's
// namespace, so it has to stay beside TLogLine.
std::ostream& operator<<(std::ostream& Out, const TLogLine& Line) {
  return Out << (Line.Red ? "red " : "") << '"' << Line.Text << '"';
}

std::vector<TLogLine> LogLines(const TfmLCR& Form) {
  std::vector<TLogLine> Lines;
  for (QTextBlock Block = Form.reMes->document()->begin(); Block.isValid(); Block = Block.next()) {
    // A cleared text edit still holds one empty block. Skipping it makes an empty log an empty
    // list, and keeps the fragment access below away from blocks that have no fragment.
    if (Block.text().isEmpty()) continue;
    // The colour of the first fragment stands for the whole line.
    const QColor Colour = Block.begin().fragment().charFormat().foreground().color();
    Lines.push_back({Block.text().toStdString(), Colour == QColor(Qt::red)});
  }
  return Lines;
}

// The log without the mixers' notes of each volume change, which the attenuation steps
// already show.
std::vector<TLogLine> HandlerLines(const TfmLCR& Form) {
  std::vector<TLogLine> Lines = LogLines(Form);
  std::erase_if(Lines, [](const TLogLine& Line) {
    return Line.Text.find(": Set volume. Channel: ") != std::string::npos;
  });
  return Lines;
}

// Per channel: input attenuation, output attenuation.
struct TSteps {
  // Steps() fills these by position, so the order matters. A higher step attenuates more: turning
  // an output down takes it from 0 to 1.
  int32_t In0, In1, Out0, Out1;
  bool operator==(const TSteps&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TSteps& S) {
  return Out << "in " << S.In0 << '/' << S.In1 << ", out " << S.Out0 << '/' << S.Out1;
}

class RunController : public ::testing::Test {
 protected:
  // The window goes first, while its card is still in the driver table. The table outlives the
  // fixture, so it is emptied for the next test.
  void TearDown() override {
    FForm.reset();
    SetDriverTable({});
  }

  // The window with its controllers made at once rather than by its timer.
  TfmLCR& Start(const TSimCardConfig& Config = {}) {
    FCard = std::make_shared<TSimCard>(Config);
    SetDriverTable({FCard});
    FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
    FForm->Timer1Timer();
    // The last line of the log shows that the controllers were made; the tests use SignalIn() and
    // SignalOut() straight away.
    EXPECT_EQ(LogLines(*FForm).back(), (TLogLine{"Creation is done.", false}));
    return *FForm;
  }

  // Puts both devices at known steps and reads them back, so a case never starts from steps the
  // device did not accept. Clearing the log comes last, which also removes what the changes
  // themselves wrote; after that it holds only the lines of the handler under test.
  void SetSteps(const TSteps& S) {
    FForm->SignalIn()->SetAttenuation(0, S.In0);
    FForm->SignalIn()->SetAttenuation(1, S.In1);
    FForm->SignalOut()->SetAttenuation(0, S.Out0);
    FForm->SignalOut()->SetAttenuation(1, S.Out1);
    ASSERT_EQ(Steps(), S) << "the steps did not take";
    FForm->reMes->clear();
  }

  TSteps Steps() const {
    const TSignalIn& In = *FForm->SignalIn();
    const TSignalOut& Out = *FForm->SignalOut();
    return {In.GetAttenuation(0), In.GetAttenuation(1), Out.GetAttenuation(0),
            Out.GetAttenuation(1)};
  }

  // The expected log: the same red line, Times over. Two lines arise when the input handler passes
  // the overload on to the output handler.
  static std::vector<TLogLine> Saturation(int32_t Channel, int Times) {
    return std::vector<TLogLine>(static_cast<size_t>(Times),
                                 {"Saturation. Channel: " + std::to_string(Channel), true});
  }

  QTemporaryDir FDir;
  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TfmLCR> FForm;
};

TEST_F(RunController, OutputOverloadTurnsTheLouderOutputDown) {
  TfmLCR& Form = Start();
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    TSteps After;
  };
  // The output with the lower step is the louder one and goes one step up; on a tie it is the
  // output of the saturated channel. With outputs 3 and 1, saturation on channel 0 moves output 1
  // from 1 to 2, although the other channel reported it. The inputs stay as they are.
  const TCase Cases[] = {
      {"channel 1 saturates, outputs 0 and 0: output 1 down", 1, {2, 3, 0, 0}, {2, 3, 0, 1}},
      {"channel 0 saturates, outputs 0 and 2: output 0 down", 0, {0, 0, 0, 2}, {0, 0, 1, 2}},
      {"channel 0 saturates, outputs 0 and 0: output 0 down", 0, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"channel 0 saturates, outputs 2 and 2: output 0 down", 0, {0, 0, 2, 2}, {0, 0, 3, 2}},
      {"channel 0 saturates, outputs 3 and 1: output 1 down", 0, {0, 0, 3, 1}, {0, 0, 3, 2}},
      {"channel 1 saturates, outputs 0 and 2: output 0 down", 1, {0, 0, 0, 2}, {0, 0, 1, 2}},
      {"channel 1 saturates, outputs 2 and 0: output 1 down", 1, {0, 0, 2, 0}, {0, 0, 2, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(TAccess::OutputOverload(Form, Case.Channel), 1);
    EXPECT_EQ(Steps(), Case.After);
    EXPECT_EQ(HandlerLines(Form), Saturation(Case.Channel, 1));
  }
}

TEST_F(RunController, InputOverloadRaisesTheInputUntilItsTopStep) {
  TfmLCR& Form = Start();
  const int32_t Top = Form.SignalIn()->GetAttenuationCount() - 1;
  // With fewer steps, Top - 1 could be step 0, and the second case would no longer start between
  // the ends.
  ASSERT_GE(Top, 2);
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    TSteps After;
    int Messages;
  };
  // While the input has a step left, it alone changes and one line is logged. At the top the
  // choice falls to the outputs by the rule of the test above: {Top, 0, 2, 0} on channel 0 turns
  // output 1 from 0 to 1, as it is the louder. The line then appears twice, with the same channel.
  const TCase Cases[] = {
      {"channel 0 at step 0: input up", 0, {0, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {"channel 1 below the top: input up to the top", 1, {0, Top - 1, 0, 0}, {0, Top, 0, 0}, 1},
      {"channel 1 at the top, outputs 0 and 0: output 1 down",
       1,
       {0, Top, 0, 0},
       {0, Top, 0, 1},
       2},
      {"channel 0 at the top, outputs 2 and 0: output 1 down",
       0,
       {Top, 0, 2, 0},
       {Top, 0, 2, 1},
       2},
      {"channel 0 at the top, outputs 1 and 1: output 0 down",
       0,
       {Top, Top, 1, 1},
       {Top, Top, 2, 1},
       2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(TAccess::InputOverload(Form, Case.Channel), 1);
    EXPECT_EQ(Steps(), Case.After);
    EXPECT_EQ(HandlerLines(Form), Saturation(Case.Channel, Case.Messages));
  }
}

TEST_F(RunController, InputUnderloadRaisesTheWeakLevel) {
  TfmLCR& Form = Start();
  struct TCase {
    const char* Name;
    int32_t Channel;
    TSteps Before;
    int32_t Result;
    TSteps After;
  };
  // The channel's own input gives way first. Once it is at 0, the weaker output is raised, and on
  // a tie this channel's own: outputs 1 (this) and 3 take the other to 2, outputs 2 and 2 take
  // this one to 1. The other channel's input is left alone, even at step 3 or 4. With the own
  // input and both outputs at 0 the result is 0.
  const TCase Cases[] = {
      {"channel 0 input at 2: input down", 0, {2, 1, 1, 3}, 1, {1, 1, 1, 3}},
      {"channel 1 input at 1: input down", 1, {3, 1, 0, 0}, 1, {3, 0, 0, 0}},
      {"input 0, outputs 1 (this) and 3 (other): other output to 2",
       0,
       {0, 4, 1, 3},
       1,
       {0, 4, 1, 2}},
      {"channel 1 input 0, outputs 3 and 1 (this): output 0 to 2",
       1,
       {0, 0, 3, 1},
       1,
       {0, 0, 2, 1}},
      {"input 0, outputs 2 and 2: this output down", 1, {0, 0, 2, 2}, 1, {0, 0, 2, 1}},
      {"input 0, outputs 3 (this) and 1: this output down", 0, {0, 0, 3, 1}, 1, {0, 0, 2, 1}},
      {"channel 0 all at 0: nothing left", 0, {0, 3, 0, 0}, 0, {0, 3, 0, 0}},
      {"channel 1 all at 0: nothing left", 1, {2, 0, 0, 0}, 0, {2, 0, 0, 0}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetSteps(Case.Before);
    EXPECT_EQ(TAccess::InputUnderload(Form, Case.Channel), Case.Result);
    EXPECT_EQ(Steps(), Case.After);
    // Raising a level is not an overload, so no line is expected besides the filtered volume
    // notes.
    EXPECT_EQ(HandlerLines(Form), std::vector<TLogLine>{});
  }
}

// At 44,100 samples per second 10 ms are 441 frames.
TEST_F(RunController, CalibrationTraceShowsTheFirstTenMilliseconds) {
  TfmLCR& Form = Start();
  Form.SignalIn()->SetSampleRate(44100);
  ASSERT_EQ(Form.SignalIn()->GetSampleRate(), 44100u);
  struct TCase {
    const char* Name;
    size_t Frames;
    qsizetype Points;
  };
  // Both ends of the span count: frame 441 lies at 441 * 1000 / 44100 = 10 ms exactly, which makes
  // 442 points, from 0 to 441. Shorter blocks are drawn whole, and an empty one must leave the
  // chart empty.
  const TCase Cases[] = {
      {"1000 frames: 442 points up to 10 ms", 1000, 442},
      {"442 frames: all of them", 442, 442},
      {"441 frames: all of them", 441, 441},
      {"one frame", 1, 1},
      {"no frame", 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Points of an earlier block must not survive.
    Form.Series1->replace(QList<QPointF>(1500, QPointF(-1, -1)));
    Form.Series2->replace(QList<QPointF>(1500, QPointF(-1, -1)));
    TDataMatrix Data(2, TDataVector(Case.Frames));
    for (size_t k = 0; k < Case.Frames; ++k) {
      // Dividing by powers of two is exact in binary, so the heights can be compared for equality
      // below. The different slopes and signs show up channels that were exchanged.
      Data[0][k] = static_cast<Extended>(k) / 1024;
      Data[1][k] = -static_cast<Extended>(k) / 512;
    }
    EXPECT_EQ(TAccess::PlotCalibrBlock(Form, Data), 0);
    const QList<QPointF> P1 = Form.Series1->points();
    const QList<QPointF> P2 = Form.Series2->points();
    EXPECT_EQ(P1.size(), Case.Points);
    EXPECT_EQ(P2.size(), Case.Points);
    // The loop below indexes both lists up to Case.Points, so a wrong size ends this case here,
    // already reported, instead of reading past the end.
    if (P1.size() != Case.Points || P2.size() != Case.Points) continue;
    for (qsizetype k = 0; k < Case.Points; ++k) {
      // Unlike the heights, these times are not exact in binary, hence the tolerance.
      const double Ms = static_cast<double>(k) * 1000.0 / 44100.0;
      EXPECT_NEAR(P1[k].x(), Ms, 1e-9) << "point " << k;
      EXPECT_NEAR(P2[k].x(), Ms, 1e-9) << "point " << k;
      EXPECT_EQ(P1[k].y(), static_cast<double>(k) / 1024) << "point " << k;
      EXPECT_EQ(P2[k].y(), -static_cast<double>(k) / 512) << "point " << k;
    }
    if (Case.Points == 442) {
      EXPECT_NEAR(P1.back().x(), 10.0, 1e-9);
    }
  }
}

TEST_F(RunController, MeasurementRunsBothDevicesAtTheLowerRate) {
  struct TCase {
    const char* Name;
    DWORD InMax;
    DWORD OutMax;
    uint32_t Rate;
  };
  // The expected rate is the lower of the two maxima, since the faster device can come down but
  // the slower one cannot go up.
  const TCase Cases[] = {
      {"input 48000, output 44100: input follows", 48000, 44100, 44100},
      {"input 44100, output 48000: output follows", 44100, 48000, 44100},
      {"both 48000: unchanged", 48000, 48000, 48000},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSimCardConfig Config;
    Config.WaveIn.MaxRate = Case.InMax;
    Config.WaveOut.MaxRate = Case.OutMax;
    TfmLCR& Form = Start(Config);
    // Both devices must begin at their own maximum; otherwise the rates could agree before the
    // measurement has matched them.
    ASSERT_EQ(Form.SignalIn()->GetSampleRate(), Case.InMax);
    ASSERT_EQ(Form.SignalOut()->GetSampleRate(), Case.OutMax);
    Form.btnStartMeasurementClick();
    EXPECT_EQ(Form.SignalIn()->GetSampleRate(), Case.Rate);
    EXPECT_EQ(Form.SignalOut()->GetSampleRate(), Case.Rate);
    // The rates above are what the two objects report; these are the formats in which the card's
    // streams were really opened.
    EXPECT_EQ(FCard->State().In.Format.nSamplesPerSec, Case.Rate) << "the input stream";
    EXPECT_EQ(FCard->State().Out.Format.nSamplesPerSec, Case.Rate) << "the output stream";
    // Start() saw "Creation is done." in this log, so finding this line first shows that a
    // measurement begins with an emptied log.
    EXPECT_EQ(LogLines(Form).front(), (TLogLine{"Start measurement...", false}));
    Form.btnStopMeasurementClick();
    // The next Start() installs another card and builds the new window before assigning it to
    // FForm. Without the reset the old window would still be alive during that change.
    FForm.reset();
  }
}

}  // namespace
