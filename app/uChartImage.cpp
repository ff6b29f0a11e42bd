// The chart as PNG or SVG.
#include "app/uChartImage.h"

#include <QAbstractAxis>
#include <QAbstractSeries>
#include <QChart>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QImage>
#include <QLegend>
#include <QPainter>
#include <QSignalBlocker>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/uChart.h"
#include "meter/uExport.h"

namespace {

// "Re(Z), Ohm      " as an axis title: "Re(Z) (Ω)".
QString AxisTitleOf(const QString& SeriesName) {
  const QStringList Parts = SeriesName.split(',');
  QString Unit = Parts.value(1).trimmed();
  if (Unit == "Ohm") Unit = QString::fromUtf8("\u03A9");
  if (Unit == "degrees") Unit = QString::fromUtf8("\u00B0");
  return Unit.isEmpty() ? Parts.value(0).trimmed() : Parts.value(0).trimmed() + " (" + Unit + ")";
}

// The axes' titles of a picture while it is drawn: the frequency, and each value axis after
// its series; the window's titles are put back at the end.
class TPictureAxisTitles {
 public:
  explicit TPictureAxisTitles(QChart& Chart) {
    for (QAbstractAxis* Axis : Chart.axes()) {
      if (!Axis->isVisible()) continue;
      QStringList Names;
      for (QAbstractSeries* Series : Chart.series()) {
        // A marker on another series' curve (the test frequency's) has no quantity of its own.
        if (Series->type() == QAbstractSeries::SeriesTypeScatter) continue;
        if (Series->attachedAxes().contains(Axis)) Names << AxisTitleOf(Series->name());
      }
      QString Title;
      if (Axis->orientation() == Qt::Horizontal) {
        Title = Axis->titleText() == "Hz" ? "Frequency (Hz)" : "Time (" + Axis->titleText() + ")";
      } else {
        Names.removeDuplicates();
        Title = Names.join(", ");
      }
      FSaved.emplace_back(Axis, Axis->titleText());
      Axis->setTitleText(Title);
    }
  }
  ~TPictureAxisTitles() {
    for (const auto& [Axis, Title] : FSaved) Axis->setTitleText(Title);
  }
  TPictureAxisTitles(const TPictureAxisTitles&) = delete;
  TPictureAxisTitles& operator=(const TPictureAxisTitles&) = delete;

 private:
  std::vector<std::pair<QAbstractAxis*, QString>> FSaved;
};

// The chart above, the caption's lines below it.
void RenderPicture(TChartView& View, QPainter& Painter, const QSize& Size,
                   const std::vector<std::string>& Caption, TChartView* Below) {
  // The legend's font at the size the screen shows it, whatever the picture's resolution.
  QFont Font = View.chart()->legend()->font();
  if (Font.pointSizeF() > 0)
    Font.setPixelSize(static_cast<int>(std::lround(Font.pointSizeF() * 4 / 3)));
  Painter.setFont(Font);
  const QFontMetrics Metrics(Font, Painter.device());
  const int Lines = static_cast<int>(Caption.size());
  const int CaptionHeight = Lines > 0 ? Lines * Metrics.lineSpacing() + Metrics.height() / 2 : 0;
  const int ChartsHeight = std::max(MinImageSide / 2, Size.height() - CaptionHeight);
  const int BelowHeight = Below ? ChartsHeight / 4 : 0;
  const QSize ChartSize(Size.width(), ChartsHeight - BelowHeight);
  QRectF Plot;
  {
    const TPictureAxisTitles Titles(*View.chart());
    View.RenderChart(Painter, ChartSize);
    if (Below) {
      // The plot area of the chart above as the picture laid it out.
      QChart& Chart = *View.chart();
      const QSizeF Shown = Chart.size();
      Chart.resize(ChartSize);
      if (QGraphicsLayout* Layout = Chart.layout()) Layout->activate();
      Plot = Chart.plotArea();
      Chart.resize(Shown);
      if (QGraphicsLayout* Layout = Chart.layout()) Layout->activate();
    }
  }
  if (Below) {
    QChart& Chart = *Below->chart();
    const QSizeF Shown = Chart.size();
    const QRectF ShownPlot = Chart.plotArea();
    {
      // Its own alignment to the window's chart stays out of the picture's.
      const QSignalBlocker Blocker(Chart);
      Chart.resize(QSizeF(Size.width(), BelowHeight));
      AlignPlotArea(Chart, Plot);
      Painter.save();
      Painter.translate(0, ChartSize.height());
      Below->RenderChart(Painter, QSize(Size.width(), BelowHeight));
      Painter.restore();
      Chart.resize(Shown);
    }
    Chart.setPlotArea(ShownPlot);
  }
  Painter.setPen(Qt::black);
  int Y = ChartsHeight + Metrics.ascent();
  for (const std::string& Line : Caption) {
    const QString Text = Metrics.elidedText(QString::fromStdString(Line), Qt::ElideRight,
                                            Size.width() - 2 * Metrics.averageCharWidth());
    Painter.drawText(Metrics.averageCharWidth(), Y, Text);
    Y += Metrics.lineSpacing();
  }
}

}  // namespace

void AlignPlotArea(QChart& Below, const QRectF& Above) {
  Below.setPlotArea(QRectF());
  if (QGraphicsLayout* Layout = Below.layout()) {
    // Laid out anew at once: an active layout would keep the area it has.
    Layout->invalidate();
    Layout->activate();
  }
  const QRectF Own = Below.plotArea();
  if (Above.width() <= 0 || Own.height() <= 0) return;
  Below.setPlotArea(QRectF(Above.left(), Own.top(), Above.width(), Own.height()));
}

bool WriteChartImage(TChartView& View, const std::string& FileName, const QSize& Size,
                     const std::vector<std::string>& Caption, std::string& Error,
                     TChartView* Below) {
  const auto Inside = [](int Side) { return Side >= MinImageSide && Side <= MaxImageSide; };
  if (!Inside(Size.width()) || !Inside(Size.height())) {
    Error = "a picture is " + std::to_string(MinImageSide) + " to " + std::to_string(MaxImageSide) +
            " pixels wide and high";
    return false;
  }
  const std::optional<TImageFormat> Format = ImageFormatOf(FileName);
  if (!Format) {
    Error = "the name ends neither in .png nor in .svg";
    return false;
  }
  if (*Format == TImageFormat::Png) {
    QImage Image(Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::white);
    const int DotsPerMeter = static_cast<int>(std::lround(ImageDotsPerInch / 0.0254));
    Image.setDotsPerMeterX(DotsPerMeter);
    Image.setDotsPerMeterY(DotsPerMeter);
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    RenderPicture(View, Painter, Size, Caption, Below);
    Painter.end();
    return WriteFileAtomically(
        FileName,
        [&Image](QIODevice& Device, std::string& Reason) {
          if (Image.save(&Device, "PNG")) return true;
          if (Device.errorString().isEmpty()) Reason = "the PNG could not be written";
          return false;
        },
        Error);
  }
  return WriteFileAtomically(
      FileName,
      [&View, &Size, &Caption, Below](QIODevice& Device, std::string& Reason) {
        QSvgGenerator Generator;
        Generator.setOutputDevice(&Device);
        Generator.setSize(Size);
        Generator.setViewBox(QRect(QPoint(0, 0), Size));
        Generator.setResolution(ImageDotsPerInch);
        Generator.setTitle("Tarnel chart");
        std::string Description = "The impedance at the ten test frequencies";
        for (const std::string& Line : Caption) Description += ". " + Line;
        Generator.setDescription(QString::fromStdString(Description));
        QPainter Painter;
        if (!Painter.begin(&Generator)) {
          Reason = "the SVG could not be started";
          return false;
        }
        RenderPicture(View, Painter, Size, Caption, Below);
        return Painter.end();
      },
      Error);
}
