#include <gtest/gtest.h>

#include <string>

#include "FakeInstrument.h"
#include "remote/uScpiSession.h"

namespace {

class ScpiSession : public ::testing::Test {
 protected:
  // Sends one line and returns what came back (without the last LF).
  std::string Ask(const std::string& Line) {
    Session.Feed(Line + "\n");
    std::string Out = Session.TakeOutput();
    if (!Out.empty() && Out.back() == '\n') Out.pop_back();
    return Out;
  }
  std::string Error() { return Ask("SYST:ERR?"); }

  TFakeInstrument Instrument;
  TScpiSession Session{Instrument};
};

struct TExchange {
  const char* Send;
  const char* Answer;
  // The first error in the queue afterwards ("+0,..." for none).
  const char* Error;
};

TEST_F(ScpiSession, ComparatorAndDeviationCommands) {
  const TExchange Cases[] = {
      {"COMP ON;:COMP:STAT?", "1", "+0,\"No error\""},
      {"COMP:MODE ATOL;MODE?", "ATOL", "+0,\"No error\""},
      {"COMP:MODE SEQ", "", "-221,\"Settings conflict\""},
      {"COMP:TOL:NOM 10MH", "", "-131,\"Invalid suffix\""},
      {"COMP:TOL:NOM 1E-2;NOM?", "+1.00000E-02", "+0,\"No error\""},
      {"COMP:TOL:BIN3 -5,5;BIN3?", "-5.00000E+00,+5.00000E+00", "+0,\"No error\""},
      {"COMP:TOL:BIN2?", "+9.91000E+37,+9.91000E+37", "+0,\"No error\""},
      {"COMP:TOL:BIN4 -1,2", "", "-221,\"Settings conflict\""},
      {"COMP:TOL:BIN10 -1,1", "", "-113,\"Undefined header\""},
      {"COMP:TOL:BIN1 -1", "", "-109,\"Missing parameter\""},
      {"COMP:SLIM 0,0.05", "", "+0,\"No error\""},
      {"COMP:BIN:COUN ON;COUN?", "1", "+0,\"No error\""},
      {"COMP:BIN:COUN:DATA?", "+3,+1,+0,+0,+0,+0,+0,+0,+0,+2,+0", "+0,\"No error\""},
      {"COMP:BIN:COUN:UND?", "+4", "+0,\"No error\""},
      {"COMP:BIN:COUN:CLE", "", "-241,\"Hardware missing\""},
      {"COMP:ABIN OFF;ABIN?", "0", "+0,\"No error\""},
      {"COMP:ABIN ON", "", "-221,\"Settings conflict\""},
      {"FUNC:DEV2:MODE PERC;:FUNC:DEV2:MODE?;:FUNC:DEV1:MODE?", "PERC;OFF", "+0,\"No error\""},
      {"FUNC:DEV1:MODE REL", "", "-224,\"Illegal parameter value\""},
      {"FUNC:DEV1:REF:FILL", "", "-241,\"Hardware missing\""},
  };
  for (const TExchange& C : Cases) {
    EXPECT_EQ(Ask(C.Send), C.Answer) << C.Send;
    EXPECT_EQ(Error(), C.Error) << C.Send;
    Ask("*CLS");
  }
  EXPECT_EQ(Instrument.Mode, TScpiToleranceMode::Absolute);
  EXPECT_EQ(Instrument.SecondaryHigh, 0.05);
  // With the comparator on, the reading carries its bin.
  Instrument.Reading.HasBin = true;
  Instrument.Reading.Bin = 2;
  EXPECT_EQ(Ask("FETC?"), "+1.00000E-02,+3.14000E+01,+0,+2");
}

// The vendor's extension: the model choice by its mnemonics, and the fit as the name (a
// string), the verdict, the reduced chi-square and value,uncertainty pairs.
TEST_F(ScpiSession, ModelExtensionCommands) {
  const TExchange Cases[] = {
      {"TARN:MOD?", "AUTO", "+0,\"No error\""},
      {"TARN:MOD SPE;MOD?", "SPE", "+0,\"No error\""},
      {"TARNEL:MODEL:TYPE CAPACITOR;:TARN:MOD:TYPE?", "CAP", "+0,\"No error\""},
      {"TARN:MOD IND;MOD?", "IND", "+0,\"No error\""},
      {"TARN:MOD RESISTOR;MOD?", "RES", "+0,\"No error\""},
      {"TARN:MOD SPEAK", "", "-224,\"Illegal parameter value\""},
      {"TARN:MOD", "", "-109,\"Missing parameter\""},
      {"TARN:MOD AUTO,CAP", "", "-108,\"Parameter not allowed\""},
      {"TARN:MOD:FIT?", "", "-221,\"Settings conflict\""},
  };
  for (const TExchange& C : Cases) {
    EXPECT_EQ(Ask(C.Send), C.Answer) << C.Send;
    EXPECT_EQ(Error(), C.Error) << C.Send;
    Ask("*CLS");
  }
  Ask("TARN:MOD SPE");
  EXPECT_EQ(Instrument.Choice_, "speaker");
  Instrument.HasModelFit = true;
  Instrument.ModelFit = {"speaker-le", true, 1.1, {{6.2, 3.7e-4}, {4.5e-4, 2.8e-8}}};
  EXPECT_EQ(Ask("TARN:MOD:FIT?"),
            "\"speaker-le\",1,+1.10000E+00,+6.20000E+00,+3.70000E-04,+4.50000E-04,+2.80000E-08");
  // A model that does not fit gives its verdict and chi-square, and no values.
  Instrument.ModelFit = {"capacitor", false, 35.2, {}};
  EXPECT_EQ(Ask("TARN:MOD:FIT?"), "\"capacitor\",0,+3.52000E+01");
  EXPECT_EQ(Error(), "+0,\"No error\"");
}

TEST_F(ScpiSession, CommandsQueriesAndTheirErrors) {
  const TExchange Cases[] = {
      {"*IDN?", "Tarnel,Sound card LCR,Sim card,0.1", "+0,\"No error\""},
      {"FUNC:IMP LSQ", "", "+0,\"No error\""},
      {"func:imp?", "LSQ", "+0,\"No error\""},
      {":FUNCtion:IMPedance:TYPE rx;:FUNC:IMP?", "RX", "+0,\"No error\""},
      {"FUNC:IMP CSQ", "", "-224,\"Illegal parameter value\""},
      {"FUNC:IMP BOGUS", "", "-224,\"Illegal parameter value\""},
      {"FUNC:IMP", "", "-109,\"Missing parameter\""},
      {"FUNC:IMP LSQ,RX", "", "-108,\"Parameter not allowed\""},
      {"FREQ 2KHZ;FREQ?", "+2.00000E+03", "+0,\"No error\""},
      {"FREQuency:CW 1e3;:FREQ:CW?", "+1.00000E+03", "+0,\"No error\""},
      {"FREQ? MIN;FREQ? MAX", "+2.00000E+01;+2.00000E+04", "+0,\"No error\""},
      {"FREQ MAX;FREQ?", "+2.00000E+04", "+0,\"No error\""},
      {"FREQ 1MHZ", "", "-222,\"Data out of range\""},
      {"FREQ 1KV", "", "-131,\"Invalid suffix\""},
      {"FREQ ON", "", "-104,\"Data type error\""},
      {"FREQ? 5", "", "-224,\"Illegal parameter value\""},
      {"VOLT 1", "", "-221,\"Settings conflict; full-scale voltage not set\""},
      {"VOLT?", "", "-221,\"Settings conflict; full-scale voltage not set\""},
      {"VOLT MAX", "", "-221,\"Settings conflict; full-scale voltage not set\""},
      {"FROB 1", "", "-113,\"Undefined header\""},
      {"*FOO", "", "-113,\"Undefined header\""},
      {"*RST?", "", "-113,\"Undefined header\""},
      {"*IDN", "", "-113,\"Undefined header\""},
      {"FREQ1e3", "", "-113,\"Undefined header\""},
      {"FREQ:", "", "-102,\"Syntax error\""},
      {"FUNC:IMP 'LSQ", "", "-102,\"Syntax error; unterminated string\""},
      {"APER LONG,4;APER?", "LONG,+4", "+0,\"No error\""},
      {"APER MED;APER?", "MED,+1", "+0,\"No error\""},
      {"APER LONG,0", "", "-222,\"Data out of range\""},
      {"APER FAST", "", "-224,\"Illegal parameter value\""},
      {"TRIG:SOUR BUS;SOUR?", "BUS", "+0,\"No error\""},
      {"TRIG:SOUR EXT", "", "-241,\"Hardware missing\""},
      {"INIT:CONT OFF;CONT?", "0", "+0,\"No error\""},
      {"FORM ASC;FORM?", "ASC", "+0,\"No error\""},
      {"FORM REAL,64", "", "-221,\"Settings conflict\""},
      {"FUNC:IMP:RANG:AUTO ON;AUTO?", "1", "+0,\"No error\""},
      {"FUNC:IMP:RANG:AUTO OFF", "", "-221,\"Settings conflict\""},
      {"FUNC:IMP:RANG 100OHM", "", "-221,\"Settings conflict\""},
      {"BIAS:VOLT 1", "", "-241,\"Hardware missing; no DC bias source\""},
      {"MEM:DIM DBUF,10", "", "-241,\"Hardware missing; no data buffer memory\""},
      {"TRIG:DEL 0.1", "", "-241,\"Hardware missing; no trigger delay\""},
      {"DISP:ENAB OFF", "", "+0,\"No error\""},
      {"DISP:WIND:TEXT1:DATA 'hi'", "", "+0,\"No error\""},
      {"DISP:PAGE MEAS;PAGE?", "MEAS", "+0,\"No error\""},
      {"FETC?", "+1.00000E-02,+3.14000E+01,+0", "+0,\"No error\""},
      {"FETCH:IMP:FORM?", "+1.00000E-02,+3.14000E+01,+0", "+0,\"No error\""},
      {"FETC:IMP:CORR?", "+1.50000E+00,+6.28000E+01", "+0,\"No error\""},
      {"CORR:OPEN;:CORR:SHOR:EXEC;:CORR:SPOT1:LOAD", "", "+0,\"No error\""},
      {"CORR:SPOT2:LOAD", "", "-241,\"Hardware missing\""},
      {"CORR:OPEN:STAT ON;STAT?;:CORR:LOAD:STAT?", "1;0", "+0,\"No error\""},
      {"CORR:SPOT1:LOAD:STAN 100.5,-0.25;STAN?", "+1.00500E+02,-2.50000E-01", "+0,\"No error\""},
      {"CORR:LOAD:TYPE CPD", "", "-221,\"Settings conflict\""},
      {"LIST:MODE STEP", "", "-221,\"Settings conflict\""},
      {"SYST:VERS?", "1999.0", "+0,\"No error\""},
      {"", "", "+0,\"No error\""},
      {" ; ;", "", "+0,\"No error\""},
  };
  for (const TExchange& C : Cases) {
    EXPECT_EQ(Ask(C.Send), C.Answer) << C.Send;
    EXPECT_EQ(Error(), C.Error) << C.Send;
    Ask("*CLS");
  }
  EXPECT_EQ(Instrument.Steps,
            (std::vector<TScpiCorrection>{TScpiCorrection::Open, TScpiCorrection::Short,
                                          TScpiCorrection::Load}));
}

// Once the instrument knows its full-scale voltage, VOLTage sets and reads the level in
// volts, with its suffixes; out of the instrument's range it is -222 and the level stays.
TEST_F(ScpiSession, VoltageOnceTheFullScaleIsKnown) {
  Instrument.FullScale = 0.775;
  const TExchange Cases[] = {
      {"VOLT 0.5;VOLT?", "+5.00000E-01", "+0,\"No error\""},
      {"VOLT:LEV 20MV;:VOLT:LEV?", "+2.00000E-02", "+0,\"No error\""},
      {"VOLT 1V;VOLT?", "+2.00000E-02", "-222,\"Data out of range\""},
      {"VOLT 1HZ", "", "-131,\"Invalid suffix\""},
      {"VOLT MIN", "", "-221,\"Settings conflict\""},
  };
  for (const TExchange& C : Cases) {
    EXPECT_EQ(Ask(C.Send), C.Answer) << C.Send;
    EXPECT_EQ(Error(), C.Error) << C.Send;
    Ask("*CLS");
  }
}

TEST_F(ScpiSession, RelativeHeadersFollowThePathOfTheOneBefore) {
  // TRIG:SOUR's path is TRIG, so IMM is TRIG:IMM; FUNC:IMP's is FUNC, so FREQ is FUNC:FREQ.
  EXPECT_EQ(Ask("TRIG:SOUR BUS;IMM;SOUR?"), "BUS");
  EXPECT_EQ(Instrument.Triggers, 1);
  EXPECT_EQ(Error(), "+0,\"No error\"");
  EXPECT_EQ(Ask("FUNC:IMP LSQ;FREQ 2000"), "");
  EXPECT_EQ(Error(), "-113,\"Undefined header\"");
  EXPECT_EQ(Instrument.Frequency_, 1000);
  // A common command leaves the path alone; a leading colon starts at the root.
  EXPECT_EQ(Ask("TRIG:SOUR HOLD;*CLS;SOUR?;:FREQ 3000;FREQ?"), "HOLD;+3.00000E+03");
  // A new message starts at the root again.
  EXPECT_EQ(Ask("FREQ?"), "+3.00000E+03");
  // The units after an error still run.
  EXPECT_EQ(Ask("FROB;:FREQ?"), "+3.00000E+03");
}

TEST_F(ScpiSession, LinesEndAtLineFeedWithOrWithoutCarriageReturnInAnyPieces) {
  Session.Feed("*ID");
  EXPECT_EQ(Session.TakeOutput(), "");
  Session.Feed("N?\r\nFREQ?\n*IDN");
  EXPECT_EQ(Session.TakeOutput(), "Tarnel,Sound card LCR,Sim card,0.1\n+1.00000E+03\n");
  EXPECT_EQ(Session.PendingInput(), 4u);
}

TEST_F(ScpiSession, StatusRegistersFollowIeee4882) {
  // Power-on is set until the first read.
  EXPECT_EQ(Ask("*ESR?"), "+128");
  EXPECT_EQ(Ask("*ESR?"), "+0");
  EXPECT_EQ(Ask("*ESE 36;*ESE?"), "+36");
  EXPECT_EQ(Ask("*SRE 255;*SRE?"), "+191");
  // An execution error: not enabled for the summary; the queued error asks for service.
  EXPECT_EQ(Ask("*ESE 256"), "");
  EXPECT_EQ(Ask("*STB?"), "+68");
  EXPECT_EQ(Error(), "-222,\"Data out of range\"");
  EXPECT_EQ(Ask("*ESR?"), "+16");
  // A command error is enabled: the event summary too.
  EXPECT_EQ(Ask("FROB"), "");
  EXPECT_EQ(Ask("*STB?"), "+100");
  EXPECT_EQ(Ask("*ESR?"), "+32");
  EXPECT_EQ(Ask("*STB?"), "+68");
  Ask("*SRE 0");
  EXPECT_EQ(Ask("*STB?"), "+4");
  Ask("*CLS");
  EXPECT_EQ(Ask("*STB?"), "+0");
  EXPECT_EQ(Ask("*OPC;*ESR?"), "+1");
  EXPECT_EQ(Ask("*OPC?"), "1");
  EXPECT_EQ(Ask("*TST?"), "+0");
  EXPECT_EQ(Ask("FREQ 2000;*RST;FREQ?"), "+1.00000E+03");
  EXPECT_EQ(Instrument.Resets, 1);
  // *RST keeps the enable registers.
  EXPECT_EQ(Ask("*ESE?"), "+36");
}

TEST_F(ScpiSession, TheErrorQueueIsBoundedAndEndsInOverflow) {
  for (std::size_t I = 0; I < TScpiSession::ErrorQueueLength + 5; ++I) Ask("FROB");
  EXPECT_EQ(Session.ErrorCount(), TScpiSession::ErrorQueueLength);
  for (std::size_t I = 0; I + 1 < TScpiSession::ErrorQueueLength; ++I) {
    EXPECT_EQ(Error(), "-113,\"Undefined header\"");
  }
  EXPECT_EQ(Ask("SYST:ERR:NEXT?"), "-350,\"Queue overflow\"");
  EXPECT_EQ(Error(), "+0,\"No error\"");
  EXPECT_EQ(Ask("SYST:ERR:COUN?"), "+0");
}

TEST_F(ScpiSession, WaitsForATriggeredReadingAndKeepsTheRestInOrder) {
  Instrument.BusyOnTrigger = true;
  Session.Feed("TRIG;FETC?;*IDN?\n*OPC?\n");
  EXPECT_TRUE(Session.Waiting());
  EXPECT_EQ(Session.TakeOutput(), "");
  Instrument.Reading = {0.01, 2.5, 0};
  Instrument.BusyNow = false;
  Session.OperationEnded();
  EXPECT_FALSE(Session.Waiting());
  EXPECT_EQ(Session.TakeOutput(),
            "+1.00000E-02,+2.50000E+00,+0;Tarnel,Sound card LCR,Sim card,0.1\n1\n");

  // *TRG triggers once and answers with its reading.
  Session.Feed("*TRG\n");
  EXPECT_TRUE(Session.Waiting());
  Session.OperationEnded();  // still busy: nothing
  EXPECT_EQ(Instrument.Triggers, 2);
  Instrument.BusyNow = false;
  Session.OperationEnded();
  EXPECT_EQ(Session.TakeOutput(), "+1.00000E-02,+2.50000E+00,+0\n");
  EXPECT_EQ(Instrument.Triggers, 2);

  // *OPC while busy sets the bit when the operation ends.
  Session.Feed("TRIG;*OPC\n");
  EXPECT_EQ(Ask("*ESR?"), "+128");
  Instrument.BusyNow = false;
  Session.OperationEnded();
  EXPECT_EQ(Ask("*ESR?"), "+1");
}

TEST_F(ScpiSession, StaleDataIsAnErrorAndNoAnswer) {
  Instrument.HasReading = false;
  EXPECT_EQ(Ask("FETC?;*IDN?"), "Tarnel,Sound card LCR,Sim card,0.1");
  EXPECT_EQ(Error(), "-230,\"Data corrupt or stale\"");
}

TEST_F(ScpiSession, AListSweepFetchesFourValuesAPointOnTheListPage) {
  EXPECT_EQ(Ask("LIST:FREQ 100,1KHZ;FREQ?"), "+1.00000E+02,+1.00000E+03");
  EXPECT_EQ(Ask("DISP:PAGE LIST;:FETC?"),
            "+1.00000E-02,+3.14000E+01,+0,+0,+1.00000E-02,+3.14000E+01,+0,+0");
  EXPECT_EQ(Ask("DISP:PAGE MEAS;:FETC?"), "+1.00000E-02,+3.14000E+01,+0");
  EXPECT_EQ(Ask("LIST:CLE:ALL;:LIST:FREQ?"), "");
  EXPECT_EQ(Error(), "+0,\"No error\"");
}

TEST_F(ScpiSession, ALineOverTheLimitIsDroppedAndTheSessionGoesOn) {
  const std::string Long(TScpiSession::MaxLineLength + 10, 'A');
  Session.Feed(Long.substr(0, 40000));
  Session.Feed(Long.substr(40000) + "\n*IDN?\n");
  EXPECT_EQ(Session.TakeOutput(), "Tarnel,Sound card LCR,Sim card,0.1\n");
  EXPECT_EQ(Error(), "-363,\"Input buffer overrun; line longer than 65536 bytes\"");
  // A line of exactly the limit is read.
  std::string Exact = "*IDN?" + std::string(TScpiSession::MaxLineLength - 5, ' ');
  EXPECT_EQ(Ask(Exact), "Tarnel,Sound card LCR,Sim card,0.1");
  EXPECT_EQ(Error(), "+0,\"No error\"");
  EXPECT_LE(Session.PendingInput(), 0u);
}

TEST_F(ScpiSession, BinaryGarbageGivesErrorsNotAnswers) {
  std::string Garbage;
  for (int I = 0; I < 4096; ++I) Garbage += static_cast<char>((I * 131 + 7) % 256);
  Session.Feed(Garbage);
  Session.Feed("\n");
  EXPECT_EQ(Session.TakeOutput().find("Tarnel"), std::string::npos);
  EXPECT_LE(Session.ErrorCount(), TScpiSession::ErrorQueueLength);
  Ask("*CLS");
  EXPECT_EQ(Ask("*IDN?"), "Tarnel,Sound card LCR,Sim card,0.1");
}

}  // namespace
