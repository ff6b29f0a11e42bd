// Whether the fit label beside the readout ("Lx= ...", "Cx= ...", "Lx, Cx= ?") agrees with
// the readout of the same averaging window, and why not. The label keeps its text; a front
// end shows a label that disagrees greyed, with the reason as its tooltip, so that the two
// never contradict each other silently.
//
// The label disagrees when
//   - the readout shows no value (no reading, an overload, no test signal at the node);
//   - the readout says SHORT or OPEN: there is no inductance or capacitance to fit;
//   - the part reads as a resistor: its reactance is lost in the noise;
//   - the label names an inductance and the readout a capacitor, or the other way round;
//   - the fit and the series value at the test point (Ls for "Lx= ", Cs for "Cx= ") differ
//     by more than their expanded uncertainties combined: sqrt(U_fit^2 + U_point^2). The
//     fit's uncertainty is the readout's, where it gives one for that fit; without one the
//     point's alone decides. While the point's uncertainty is unknown (too few blocks), the
//     values are not compared.
// "Lx, Cx= ?" claims nothing and never disagrees on its value.
#pragma once

#include <string>

#include "meter/uAnalysis.h"
#include "meter/uReadout.h"

struct TFitLabelAgreement {
  bool Agrees = true;
  // Why the label disagrees, in a sentence; empty when it agrees.
  std::string Reason;
};

// Readout: the readout of the window whose result gave the label; null: none yet.
TFitLabelAgreement JudgeFitLabel(const TAnalysisResult& Result, const TReadout* Readout);
