// The chart as PNG or SVG.
#include "app/uChartImage.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include "app/uChart.h"
#include "meter/uExport.h"

std::optional<TImageFormat> ImageFormatOf(std::string_view FileName) {
  const QString Suffix =
      QFileInfo(QString::fromUtf8(FileName.data(), static_cast<qsizetype>(FileName.size())))
          .suffix()
          .toLower();
  if (Suffix == "png") return TImageFormat::Png;
  if (Suffix == "svg") return TImageFormat::Svg;
  return std::nullopt;
}

bool WriteChartImage(TChartView& View, const std::string& FileName, const QSize& Size,
                     std::string& Error) {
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
    QPainter Painter(&Image);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    View.RenderChart(Painter, Size);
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
      [&View, &Size](QIODevice& Device, std::string& Reason) {
        QSvgGenerator Generator;
        Generator.setOutputDevice(&Device);
        Generator.setSize(Size);
        Generator.setViewBox(QRect(QPoint(0, 0), Size));
        Generator.setTitle("Tarnel chart");
        Generator.setDescription("The impedance at the ten test frequencies");
        QPainter Painter;
        if (!Painter.begin(&Generator)) {
          Reason = "the SVG could not be started";
          return false;
        }
        View.RenderChart(Painter, Size);
        return Painter.end();
      },
      Error);
}
