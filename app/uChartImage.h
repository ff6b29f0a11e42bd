// The chart as a picture file: PNG or SVG at a chosen size, laid out at that size
// (TChartView::RenderChart) and written through a sibling file (WriteFileAtomically), so
// that a failed write leaves no part of a picture under the chosen name. The picture
// carries its caption (the reading, the part, the date, the compensation) under the chart,
// titles on its axes, and a physical size of ImageDotsPerInch (1200 pixels: 20 cm), so
// that it is placed in a document at a readable size.
#pragma once

#include <QSize>
#include <string>
#include <vector>

#include "app/uImageFormat.h"

class TChartView;

// False with the reason in Error for a size outside MinImageSide .. MaxImageSide, an
// unknown extension or a failed write.
bool WriteChartImage(TChartView& View, const std::string& FileName, const QSize& Size,
                     const std::vector<std::string>& Caption, std::string& Error);
