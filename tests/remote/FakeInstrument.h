// An instrument for the protocol's tests: it keeps what it is told, answers with set
// readings, and is busy while a test says so.
#pragma once

#include <string>
#include <vector>

#include "remote/uScpiInstrument.h"
#include "remote/uScpiParser.h"

class TFakeInstrument : public TScpiInstrument {
 public:
  TScpiIdentity Identity() const override {
    return {"Tarnel", "Sound card LCR", "Sim,card", "0.1"};
  }
  double FullScale = 0;
  double Volts = 0;
  void Reset() override {
    ++Resets;
    Function_ = "CPD";
    Frequency_ = 1000;
    Source = TScpiTriggerSource::Internal;
    Continuous_ = true;
  }
  int SelfTest() override { return 0; }
  int SetFunction(const std::string& M) override {
    if (M != "LSQ" && M != "CPD" && M != "RX") return ScpiError::IllegalParameterValue;
    Function_ = M;
    return 0;
  }
  std::string Function() const override { return Function_; }
  int SetFrequency(double Hz) override {
    if (Hz < MinimumFrequency() || Hz > MaximumFrequency()) return ScpiError::DataOutOfRange;
    Frequency_ = Hz;
    return 0;
  }
  double Frequency() const override { return Frequency_; }
  double MinimumFrequency() const override { return 20; }
  double MaximumFrequency() const override { return 20000; }
  double DefaultFrequency() const override { return 1000; }
  // Volts within 1 mV .. FullScale once a full-scale voltage is known.
  int SetVoltage(double V) override {
    if (FullScale <= 0) return ScpiError::SettingsConflict;
    if (V < 0.001 || V > FullScale) return ScpiError::DataOutOfRange;
    Volts = V;
    return 0;
  }
  int Voltage(double& V) const override {
    if (FullScale <= 0) return ScpiError::SettingsConflict;
    V = Volts;
    return 0;
  }
  int SetAperture(TScpiAperture A, int N) override {
    Aperture_ = A;
    Averages_ = N;
    return 0;
  }
  TScpiAperture Aperture() const override { return Aperture_; }
  int Averages() const override { return Averages_; }
  int SetTriggerSource(TScpiTriggerSource S) override {
    if (S == TScpiTriggerSource::External) return ScpiError::HardwareMissing;
    Source = S;
    return 0;
  }
  TScpiTriggerSource TriggerSource() const override { return Source; }
  int Trigger() override {
    ++Triggers;
    BusyNow = BusyOnTrigger;
    return 0;
  }
  int Initiate() override { return 0; }
  int SetContinuous(bool On) override {
    Continuous_ = On;
    return 0;
  }
  bool Continuous() const override { return Continuous_; }
  void Abort() override { BusyNow = false; }
  bool Busy() const override { return BusyNow; }
  int FetchFormatted(TScpiReading& R) override {
    if (!HasReading) return ScpiError::DataStale;
    R = Reading;
    return 0;
  }
  int FetchCorrected(double& R, double& X) override {
    if (!HasReading) return ScpiError::DataStale;
    R = 1.5;
    X = 62.8;
    return 0;
  }
  int ExecuteCorrection(TScpiCorrection Step) override {
    Steps.push_back(Step);
    return 0;
  }
  int SetCorrectionState(TScpiCorrection Step, bool On) override {
    State[static_cast<int>(Step)] = On;
    return 0;
  }
  bool CorrectionState(TScpiCorrection Step) const override {
    return State[static_cast<int>(Step)];
  }
  int SetLoadStandard(double R, double X) override {
    LoadR = R;
    LoadX = X;
    return 0;
  }
  void LoadStandard(double& R, double& X) const override {
    R = LoadR;
    X = LoadX;
  }
  int SetListFrequencies(const std::vector<double>& Hz) override {
    List = Hz;
    return 0;
  }
  std::vector<double> ListFrequencies() const override { return List; }
  int SetListMode(TScpiListMode M) override {
    if (M == TScpiListMode::Step) return ScpiError::SettingsConflict;
    return 0;
  }
  TScpiListMode ListMode() const override { return TScpiListMode::Sequence; }
  int FetchList(std::vector<TScpiReading>& Readings, std::vector<int>& Bins) override {
    Readings.assign(List.size(), Reading);
    Bins.assign(List.size(), 0);
    return 0;
  }

  int SetComparator(bool On) override {
    Comparator_ = On;
    return 0;
  }
  bool Comparator() const override { return Comparator_; }
  int SetToleranceMode(TScpiToleranceMode M) override {
    Mode = M;
    return 0;
  }
  TScpiToleranceMode ToleranceMode() const override { return Mode; }
  int SetNominal(double V) override {
    Nominal_ = V;
    return 0;
  }
  double Nominal() const override { return Nominal_; }
  int SetBin(int N, double Low, double High) override {
    // As a comparator of symmetric bins refuses others.
    if (Low != -High) return ScpiError::SettingsConflict;
    Bins[N - 1] = High;
    return 0;
  }
  bool Bin(int N, double& Low, double& High) const override {
    if (Bins[N - 1] == 0) return false;
    Low = -Bins[N - 1];
    High = Bins[N - 1];
    return true;
  }
  int SetSecondaryLimit(double Low, double High) override {
    SecondaryLow = Low;
    SecondaryHigh = High;
    return 0;
  }
  int SetBinCounting(bool On) override {
    Counting = On;
    return 0;
  }
  bool BinCounting() const override { return Counting; }
  int BinCounts(std::vector<int>& Counts, int& Undecided) const override {
    Counts = {3, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0};
    Undecided = 4;
    return 0;
  }
  int SetDeviation(int Which, TScpiDeviation D) override {
    Deviations[Which - 1] = D;
    return 0;
  }
  TScpiDeviation Deviation(int Which) const override { return Deviations[Which - 1]; }
  int SetModelChoice(const std::string& Choice) override {
    Choice_ = Choice;
    return 0;
  }
  std::string ModelChoice() const override { return Choice_; }
  int FetchModelFit(TScpiModelFit& Fit) override {
    if (!HasModelFit) return ScpiError::SettingsConflict;
    Fit = ModelFit;
    return 0;
  }

  bool Comparator_ = false;
  TScpiToleranceMode Mode = TScpiToleranceMode::Percent;
  double Nominal_ = 0;
  double Bins[9] = {};
  double SecondaryLow = 0;
  double SecondaryHigh = 0;
  bool Counting = false;
  TScpiDeviation Deviations[2] = {TScpiDeviation::Off, TScpiDeviation::Off};
  std::string Function_ = "CPD";
  double Frequency_ = 1000;
  TScpiAperture Aperture_ = TScpiAperture::Medium;
  int Averages_ = 1;
  TScpiTriggerSource Source = TScpiTriggerSource::Internal;
  bool Continuous_ = true;
  bool BusyOnTrigger = false;
  bool BusyNow = false;
  bool HasReading = true;
  TScpiReading Reading{0.01, 31.4, 0};
  int Resets = 0;
  int Triggers = 0;
  std::vector<TScpiCorrection> Steps;
  bool State[3] = {false, false, false};
  double LoadR = 100;
  double LoadX = 0;
  std::vector<double> List;
  std::string Choice_ = "auto";
  bool HasModelFit = false;
  TScpiModelFit ModelFit;
};
