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

class QChart;
class QRectF;
class TChartView;

// False with the reason in Error for a size outside MinImageSide .. MaxImageSide, an
// unknown extension or a failed write. Below, when given, is a chart drawn under View's
// (the residuals of a fit) in a quarter of the chart's height, its plot area at the same
// places across.
bool WriteChartImage(TChartView& View, const std::string& FileName, const QSize& Size,
                     const std::vector<std::string>& Caption, std::string& Error,
                     TChartView* Below = nullptr);

// Lays Below's plot area out as its own layout would, then sets its left and right to
// Above's, so that a frequency stands at the same place in both charts.
void AlignPlotArea(QChart& Below, const QRectF& Above);
