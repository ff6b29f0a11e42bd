// A fitted model as a chart draws it: the model's impedance along the sweep it was fitted to,
// and the residuals of the sweep's points.
//
// Contract:
//   - The curve is the fit's Z at Count frequencies log-spaced from the sweep's lowest to
//     its highest frequency, both included, denser than the points so that a resonance
//     between two points shows its peak. Only a fit that is a result has a curve.
//   - A residual is the measured value minus the fitted one, for the real and the imaginary
//     part each, in units of that part's standard deviation (the square root of the
//     point's variance in the fit's weights). At the noise level they scatter within about
//     ±2 whatever the impedance does along the sweep, so a run of residuals outside that
//     band shows at once where and in which part the model misses the part; relative
//     residuals would instead shrink and grow with the noise of each frequency.
//   - The points are those the model was fitted to (PlanFitPoints), so that the residuals
//     are the terms of the fit's chi-square apart from the correlation of the two parts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "meter/uModelFit.h"
#include "meter/uPlanFit.h"
#include "meter/uSpeakerParameters.h"

struct TCurvePoint {
  Extended Frequency = 0;
  TComplex Z = ComplexZero;
};

struct TFitResidual {
  Extended Frequency = 0;
  // (measured - fitted) / σ of Re Z and of Im Z.
  Extended Re = 0;
  Extended Im = 0;
};

inline constexpr std::size_t ModelCurvePoints = 400;

// Empty when Fit is no result, Sweep has no point or Count is below 2.
std::vector<TCurvePoint> FittedCurve(const TModelFit& Fit, const std::vector<TFitPoint>& Sweep,
                                     std::size_t Count = ModelCurvePoints);
// One residual per point of Sweep with a positive variance in that part (the other part's
// residual NaN where only one has); empty when Fit is no result.
std::vector<TFitResidual> FitResiduals(const TModelFit& Fit, const std::vector<TFitPoint>& Sweep);

// The fitted curve and the residuals of a plan model (uPlanFit.h) with the model's name;
// both empty when no model fits.
struct TModelCurve {
  std::string Model;
  std::vector<TCurvePoint> Curve;
  std::vector<TFitResidual> Residuals;
  bool Empty() const { return Curve.empty(); }
};

TModelCurve PlanModelCurve(const TPlanModel& Model, const std::vector<TFitPoint>& Sweep,
                           std::size_t Count = ModelCurvePoints);

// The classic three-point values beside a loudspeaker model's fit, with the fit's Re; not
// Valid (with the reason) unless the model is a loudspeaker's and fits.
TThreePoint ModelThreePoint(const TPlanModel& Model, const std::vector<TFitPoint>& Sweep);
