// The chart as a picture file: PNG or SVG at a chosen size, laid out at that size
// (TChartView::RenderChart) and written through a sibling file (WriteFileAtomically), so
// that a failed write leaves no part of a picture under the chosen name. The picture
// carries its caption (the reading, the part, the date, the compensation) under the chart,
// titles on its axes, and a physical size of ImageDotsPerInch (1200 pixels: 20 cm), so
// that it is placed in a document at a readable size.
#pragma once

#include <QSize>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TChartView;

enum class TImageFormat { Png, Svg };

// The smallest and largest sides of a picture, in pixels.
inline constexpr int MinImageSide = 100;
inline constexpr int MaxImageSide = 10000;
inline constexpr int ImageDotsPerInch = 150;

// By the extension, without regard to case: ".png" or ".svg".
std::optional<TImageFormat> ImageFormatOf(std::string_view FileName);

// False with the reason in Error for a size outside MinImageSide .. MaxImageSide, an
// unknown extension or a failed write.
bool WriteChartImage(TChartView& View, const std::string& FileName, const QSize& Size,
                     const std::vector<std::string>& Caption, std::string& Error);
