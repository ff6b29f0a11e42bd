// The chart picture's formats.
#include "app/uImageFormat.h"

#include <QFileInfo>
#include <QString>

std::optional<TImageFormat> ImageFormatOf(std::string_view FileName) {
  const QString Suffix =
      QFileInfo(QString::fromUtf8(FileName.data(), static_cast<qsizetype>(FileName.size())))
          .suffix()
          .toLower();
  if (Suffix == "png") return TImageFormat::Png;
  if (Suffix == "svg") return TImageFormat::Svg;
  return std::nullopt;
}
