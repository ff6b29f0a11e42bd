// The window over the meter core: it draws each result record into the chart and the
// result label, reads the swap box at every block through its AnalyseBlock, and its level
// and calibration handlers reach the core and show what it reports. The analysis and the
// run controller themselves are tested without a window (tests/meter).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SyntheticBlocks.h"
#include "app/uTarnel.h"
#include "input/uSignalIn.h"
#include "output/uSignalOut.h"
#include "platform/sim/uSimCard.h"
#include "platform/uDriver.h"

namespace {

constexpr double Noon = 0.5;
constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();

double Ms(double Milliseconds) {
  return Milliseconds / 86400000.0;
}

struct TLogLine {
  std::string Text;
  bool Red;
  bool operator==(const TLogLine&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TLogLine& Line) {
  return Out << (Line.Red ? "red " : "") << '"' << Line.Text << '"';
}

std::vector<TLogLine> LogLines(const TfmLCR& Form) {
  std::vector<TLogLine> Lines;
  for (QTextBlock Block = Form.reMes->document()->begin(); Block.isValid(); Block = Block.next()) {
    if (Block.text().isEmpty()) continue;
    const QColor Colour = Block.begin().fragment().charFormat().foreground().color();
    Lines.push_back({Block.text().toStdString(), Colour == QColor(Qt::red)});
  }
  return Lines;
}

// Ten points with distinct values: f = 100 * 2^i Hz, Z = (i + 1) - j(i + 0.5) ohm.
TAnalysisResult TenPoints(std::string Label) {
  TAnalysisResult Result{};
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    const Extended I = static_cast<Extended>(i);
    TPointResult& Point = Result.Points[i];
    Point.Frequency = 100.0L * static_cast<Extended>(std::size_t{1} << i);
    Point.Z = {I + 1, -(I + 0.5L)};
    Point.Weight = 1;
  }
  Result.Label = std::move(Label);
  return Result;
}

// The chart shows the points with a frequency and a finite impedance, in their order.
TEST(WindowTest, DrawsTheResultRecord) {
  struct TCase {
    const char* Name;
    TAnalysisResult Result;
    std::vector<std::size_t> Shown;
  };
  TAnalysisResult NoValue = TenPoints("Lx= 10 mH");
  NoValue.Points[3].Z = {NaN, NaN};
  TAnalysisResult NoFrequency = TenPoints("Cx= 2.2 \u00B5F");
  NoFrequency.Points[0].Frequency = NaN;
  TAnalysisResult InfinitePart = TenPoints("Lx= 1 H");
  InfinitePart.Points[9].Z[1] = std::numeric_limits<Extended>::infinity();
  TAnalysisResult Nothing = TenPoints("Lx, Cx= ?");
  for (TPointResult& Point : Nothing.Points) Point.Z = {NaN, NaN};
  const TCase Cases[] = {
      {"all ten points", TenPoints("Lx= 4.7 mH"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a point without a value is left out", NoValue, {0, 1, 2, 4, 5, 6, 7, 8, 9}},
      {"a point without a frequency is left out", NoFrequency, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a point with an infinite part is left out", InfinitePart, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"no point with a value: the earlier points go", Nothing, {}},
  };
  TfmLCR Form;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Form.DrawResult(Case.Result);
    QList<QPointF> Re;
    QList<QPointF> Im;
    for (const std::size_t i : Case.Shown) {
      const TPointResult& Point = Case.Result.Points[i];
      Re.append(QPointF(static_cast<double>(Point.Frequency), static_cast<double>(Point.Z[0])));
      Im.append(QPointF(static_cast<double>(Point.Frequency), static_cast<double>(Point.Z[1])));
    }
    EXPECT_EQ(Form.Series1->points(), Re);
    EXPECT_EQ(Form.Series2->points(), Im);
    EXPECT_EQ(Form.lblZ->text().toStdString(), Case.Result.Label);
  }
}

// The window with its clock, sample rate and block size under the test's control.
class TMeter {
 public:
  TMeter() {
    TAnalysis& Analysis = Form.RunController().Analysis();
    Analysis.SetTimeOfDay([this] { return Now; });
    Analysis.SetSampleRateSource([this] { return Rate; });
    Analysis.SetBlockSizeSource([this] { return Frames; });
  }
  TMeter(const TMeter&) = delete;
  TMeter& operator=(const TMeter&) = delete;

  int32_t Analyse(TDataMatrix Block, double At) {
    Now = At;
    return Form.AnalyseBlock(Block);
  }
  std::string Label() const { return Form.lblZ->text().toStdString(); }

  TfmLCR Form;
  double Now = Noon;
  uint32_t Rate = 44100;
  uint32_t Frames = 2048;
};

// The box is read at every block: a window of one plain block and one block with both
// channels and the box swapped gives exactly the result of two plain blocks.
TEST(WindowTest, SwapExchangesChannelRoles) {
  TMeter Plain;
  TMeter Swapped;
  for (TMeter* Meter : {&Plain, &Swapped}) Meter->Form.RunController().Analysis().SetLastTime(Noon);

  EXPECT_EQ(Plain.Analyse(CoilBlock(), Noon + Ms(100)), 0);
  EXPECT_EQ(Plain.Analyse(CoilBlock(), Noon + Ms(1000)), 0);

  EXPECT_EQ(Swapped.Analyse(CoilBlock(), Noon + Ms(100)), 0);
  EXPECT_EQ(Swapped.Label(), "Zx") << "nothing is drawn inside a window";
  TDataMatrix Exchanged = CoilBlock();
  std::swap(Exchanged[0], Exchanged[1]);
  Swapped.Form.cbSwap->setChecked(true);
  EXPECT_EQ(Swapped.Analyse(Exchanged, Noon + Ms(1000)), 0);

  ASSERT_EQ(Plain.Form.FBlockCount, 0);
  ASSERT_EQ(Swapped.Form.FBlockCount, 0);
  for (std::size_t i = 0; i < ImpedancePointCount; ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_EQ(Swapped.Form.FPoints[i].Sum, Plain.Form.FPoints[i].Sum);
    EXPECT_EQ(Swapped.Form.FPoints[i].Weight, Plain.Form.FPoints[i].Weight);
  }
  // The label follows at once; the chart is drawn from the event loop, off the blocks' path.
  EXPECT_EQ(Plain.Form.Series1->count(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(Plain.Form.Series1->count(), static_cast<int>(ImpedancePointCount));
  EXPECT_EQ(Swapped.Form.Series1->points(), Plain.Form.Series1->points());
  EXPECT_EQ(Swapped.Form.Series2->points(), Plain.Form.Series2->points());
  EXPECT_EQ(Swapped.Label(), "Lx= 10 mH");
  EXPECT_EQ(Plain.Label(), "Lx= 10 mH");
}

// The window over a simulated card with the manual clock, its controllers made at once
// rather than by its timer.
class WindowHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    FCard = std::make_shared<TSimCard>();
    SetDriverTable({FCard});
    FForm = std::make_unique<TfmLCR>(nullptr, FDir.path().toStdString());
    FForm->Timer1Timer();
    ASSERT_EQ(LogLines(*FForm).back(), (TLogLine{"Creation is done.", false}));
  }
  void TearDown() override {
    FForm.reset();
    SetDriverTable({});
  }

  QTemporaryDir FDir;
  std::shared_ptr<TSimCard> FCard;
  std::unique_ptr<TfmLCR> FForm;
};

// An input at its top step: the handler turns output 1 down instead and logs the
// saturation twice, in red, into the window's log.
TEST_F(WindowHandlers, LevelHandlerReachesTheCoreAndLogsInRed) {
  TSignalIn& In = *FForm->SignalIn();
  TSignalOut& Out = *FForm->SignalOut();
  const int32_t Top = In.GetAttenuationCount() - 1;
  In.SetAttenuation(1, Top);
  Out.SetAttenuation(0, 0);
  Out.SetAttenuation(1, 0);
  ASSERT_EQ(In.GetAttenuation(1), Top);
  ASSERT_EQ(Out.GetAttenuation(0), 0);
  ASSERT_EQ(Out.GetAttenuation(1), 0);
  FForm->reMes->clear();

  EXPECT_EQ(FForm->InputOverload(1), 1);
  EXPECT_EQ(In.GetAttenuation(1), Top);
  EXPECT_EQ(Out.GetAttenuation(1), 1);
  std::vector<TLogLine> Lines = LogLines(*FForm);
  std::erase_if(Lines, [](const TLogLine& Line) {
    return Line.Text.find(": Set volume. Channel: ") != std::string::npos;
  });
  EXPECT_EQ(Lines, std::vector<TLogLine>(2, {"Saturation. Channel: 1", true}));
}

// At 44,100 samples per second 10 ms are 441 frames; the trace of a longer block shows
// 442 points up to 10 ms and replaces whatever the chart showed.
TEST_F(WindowHandlers, CalibrationTraceIsDrawn) {
  FForm->SignalIn()->SetSampleRate(44100);
  ASSERT_EQ(FForm->SignalIn()->GetSampleRate(), 44100u);
  FForm->Series1->replace(QList<QPointF>(1500, QPointF(-1, -1)));
  FForm->Series2->replace(QList<QPointF>(1500, QPointF(-1, -1)));
  TDataMatrix Data(2, TDataVector(1000));
  for (size_t k = 0; k < 1000; ++k) {
    Data[0][k] = static_cast<Extended>(k) / 1024;
    Data[1][k] = -static_cast<Extended>(k) / 512;
  }
  EXPECT_EQ(FForm->PlotCalibrBlock(Data), 0);
  const QList<QPointF> P1 = FForm->Series1->points();
  const QList<QPointF> P2 = FForm->Series2->points();
  ASSERT_EQ(P1.size(), 442);
  ASSERT_EQ(P2.size(), 442);
  for (qsizetype k = 0; k < 442; ++k) {
    const double T = static_cast<double>(k) * 1000.0 / 44100.0;
    EXPECT_NEAR(P1[k].x(), T, 1e-9) << "point " << k;
    EXPECT_NEAR(P2[k].x(), T, 1e-9) << "point " << k;
    EXPECT_EQ(P1[k].y(), static_cast<double>(k) / 1024) << "point " << k;
    EXPECT_EQ(P2[k].y(), -static_cast<double>(k) / 512) << "point " << k;
  }
  EXPECT_NEAR(P1.back().x(), 10.0, 1e-9);
}

}  // namespace
