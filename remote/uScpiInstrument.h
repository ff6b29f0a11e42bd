// What the SCPI session (uScpiSession.h) drives: an LCR meter in the terms of the bench
// meters' command set. The session checks the syntax and the parameters' types; the
// instrument decides what it can honour and says why not by an SCPI error number
// (uScpiParser.h: ScpiError), so that no command it cannot carry out is a silent success.
//
// Contract:
//   - Every setter returns 0 when it took the value, or the error of its refusal, and then
//     changes nothing.
//   - Busy() holds from a trigger (or a correction step) until its reading (or its data)
//     is there; *WAI, *OPC?, *OPC and a fetch after a trigger wait for it to end. The
//     instrument calls the session's OperationEnded() when it stops being busy.
//   - Frequencies are in hertz, resistances and reactances in ohms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "remote/uScpiParser.h"

enum class TScpiTriggerSource { Internal, Bus, External, Hold };
enum class TScpiAperture { Short, Medium, Long };
enum class TScpiCorrection { Open, Short, Load };
enum class TScpiListMode { Sequence, Step };
enum class TScpiToleranceMode { Absolute, Percent };
enum class TScpiDeviation { Off, Absolute, Percent };

struct TScpiIdentity {
  std::string Maker;
  std::string Model;
  std::string Serial;
  std::string Version;
};

// One formatted reading: data A and data B of the chosen function, and the measurement
// status in the family's codes (0 normal, -1 no data, 1 overload, 4 signal too weak to
// regulate, 8 no contact).
struct TScpiReading {
  double Primary = 0;
  double Secondary = 0;
  int Status = 0;
  // With the comparator on, the family's bin number follows the status: 1 .. 9 a bin, 0 out
  // of the bins, -1 not sorted (a reading that straddles a limit, or none to judge).
  bool HasBin = false;
  int Bin = 0;
};

// The reported model fit of the latest sweep (the extension TARNel:MODel:FIT?): the model's
// name, whether it fits, its reduced chi-square and, when it fits, its parameters' values
// and standard uncertainties in the model's order (its elements, then the derived ones).
struct TScpiModelFit {
  std::string Name;
  bool Fits = false;
  double ReducedChiSquare = 0;
  std::vector<std::pair<double, double>> Values;
};

class TScpiInstrument {
 public:
  virtual ~TScpiInstrument() = default;

  virtual TScpiIdentity Identity() const = 0;
  // *RST: the instrument's reset state (the family's: internal trigger, continuous on).
  virtual void Reset() = 0;
  // *TST?: 0 passed, otherwise a failure code.
  virtual int SelfTest() = 0;

  // The family's mnemonic in upper case ("LSQ", "CPD").
  virtual int SetFunction(const std::string& Mnemonic) = 0;
  virtual std::string Function() const = 0;

  // The frequency asked for; Frequency() is the one the instrument uses.
  virtual int SetFrequency(double Hz) = 0;
  virtual double Frequency() const = 0;
  virtual double MinimumFrequency() const = 0;
  virtual double MaximumFrequency() const = 0;
  virtual double DefaultFrequency() const = 0;

  // The test signal's level in volts (rms): -221 while the instrument does not know its
  // full scale, -222 for a voltage beyond the levels it plays.
  virtual int SetVoltage(double Volts) = 0;
  virtual int Voltage(double& Volts) const = 0;

  virtual int SetAperture(TScpiAperture Aperture, int Averages) = 0;
  virtual TScpiAperture Aperture() const = 0;
  virtual int Averages() const = 0;

  virtual int SetTriggerSource(TScpiTriggerSource Source) = 0;
  virtual TScpiTriggerSource TriggerSource() const = 0;
  // TRIGger[:IMMediate] and *TRG.
  virtual int Trigger() = 0;
  virtual int Initiate() = 0;
  virtual int SetContinuous(bool On) = 0;
  virtual bool Continuous() const = 0;
  virtual void Abort() = 0;
  virtual bool Busy() const = 0;
  // Whether a fetch must wait for the triggered reading (Busy() for the fetch).
  virtual bool FetchPending() const { return Busy(); }

  virtual int FetchFormatted(TScpiReading& Reading) = 0;
  virtual int FetchCorrected(double& R, double& X) = 0;

  virtual int ExecuteCorrection(TScpiCorrection Step) = 0;
  virtual int SetCorrectionState(TScpiCorrection Step, bool On) = 0;
  virtual bool CorrectionState(TScpiCorrection Step) const = 0;
  // The load standard (R + jX) of the load step.
  virtual int SetLoadStandard(double R, double X) = 0;
  virtual void LoadStandard(double& R, double& X) const = 0;

  virtual int SetListFrequencies(const std::vector<double>& Hz) = 0;
  virtual std::vector<double> ListFrequencies() const = 0;
  virtual int SetListMode(TScpiListMode Mode) = 0;
  virtual TScpiListMode ListMode() const = 0;
  // One reading per list point, with the comparator's bin of each (0 without a comparator).
  virtual int FetchList(std::vector<TScpiReading>& Readings, std::vector<int>& Bins) = 0;

  // The comparator: tolerance bins 1 .. 9 around a nominal (absolute deviations or
  // percentages), a band on the secondary reading, the counts per bin. An instrument
  // without one refuses every setter with -241.
  virtual int SetComparator(bool) { return ScpiError::HardwareMissing; }
  virtual bool Comparator() const { return false; }
  virtual int SetToleranceMode(TScpiToleranceMode) { return ScpiError::HardwareMissing; }
  virtual TScpiToleranceMode ToleranceMode() const { return TScpiToleranceMode::Percent; }
  virtual int SetNominal(double) { return ScpiError::HardwareMissing; }
  virtual double Nominal() const { return 0; }
  // Bin N's limits; false for a bin that is not set.
  virtual int SetBin(int, double, double) { return ScpiError::HardwareMissing; }
  virtual bool Bin(int, double&, double&) const { return false; }
  virtual int ClearBins() { return ScpiError::HardwareMissing; }
  virtual int SetSecondaryLimit(double, double) { return ScpiError::HardwareMissing; }
  virtual bool SecondaryLimit(double&, double&) const { return false; }
  virtual int SetBinCounting(bool) { return ScpiError::HardwareMissing; }
  virtual bool BinCounting() const { return false; }
  // Bins 1 .. 9, out of bins, the auxiliary bin; then the readings that no bin took for
  // sure (Undecided), which the family does not have.
  virtual int BinCounts(std::vector<int>&, int& Undecided) const {
    Undecided = 0;
    return ScpiError::HardwareMissing;
  }
  virtual int ClearBinCounts() { return ScpiError::HardwareMissing; }

  // The deviation display of data A (Which 1) or B (2): the reading minus the reference,
  // or that in percent of the reference.
  virtual int SetDeviation(int, TScpiDeviation) { return ScpiError::HardwareMissing; }
  virtual TScpiDeviation Deviation(int) const { return TScpiDeviation::Off; }
  virtual int SetDeviationReference(int, double) { return ScpiError::HardwareMissing; }
  virtual double DeviationReference(int) const { return 0; }
  // The reference from the latest reading (REFerence:FILL).
  virtual int FillDeviationReference() { return ScpiError::HardwareMissing; }

  // The vendor's extension: the models fitted to a sweep. The choice is "auto" or a family
  // ("resistor", "capacitor", "inductor", "speaker"); the fit is that of the latest reading
  // held, -221 without a sweep plan or a reading on it.
  virtual int SetModelChoice(const std::string&) { return ScpiError::HardwareMissing; }
  virtual std::string ModelChoice() const { return "auto"; }
  virtual int FetchModelFit(TScpiModelFit&) { return ScpiError::HardwareMissing; }
};
