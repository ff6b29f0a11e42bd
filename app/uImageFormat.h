// The picture files of the chart, as far as a front end without a window needs them: the
// formats by file name and the sizes a picture may have. Qt Core only.
#pragma once

#include <optional>
#include <string_view>

enum class TImageFormat { Png, Svg };

// The smallest and largest sides of a picture, in pixels.
inline constexpr int MinImageSide = 100;
inline constexpr int MaxImageSide = 10000;
inline constexpr int ImageDotsPerInch = 150;

// By the extension, without regard to case: ".png" or ".svg".
std::optional<TImageFormat> ImageFormatOf(std::string_view FileName);
