#!/usr/bin/env python3
"""A bench LCR meter script as such scripts are written, run against `tarnel serve --sim`:
identify, reset, Ls-Q at 1 kHz, the correction steps there, bus triggers, a list sweep,
and a wrong command with its error from the queue. Usage: scpi_client.py PORT"""
import sys

import pyvisa

port = sys.argv[1]
rm = pyvisa.ResourceManager("@py")
lcr = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET")
lcr.read_termination = "\n"
lcr.write_termination = "\n"
lcr.timeout = 30000
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


idn = lcr.query("*IDN?")
print("*IDN? ->", idn)
check(idn.startswith("Tarnel,"), "the maker is Tarnel")
lcr.write("*RST;*CLS")
lcr.write(":FUNC:IMP LSQ")
check(lcr.query(":FUNC:IMP?") == "LSQ", "the function is Ls-Q")
lcr.write(":FREQ 1KHZ")
freq = float(lcr.query(":FREQ?"))
print("FREQ 1KHZ; FREQ? ->", freq)
check(freq == 1000, "1 kHz is played as it is")
check(float(lcr.query(":FREQ? MAX")) > 20e3, "the highest frequency is above 20 kHz")

lcr.write(":APER LONG,4")
aper = lcr.query(":APER?").split(",")
print("APER LONG,4; APER? ->", ",".join(aper))
check(aper[0] == "LONG" and int(aper[1]) == 4, "the speed is long, four readings averaged")
lcr.write(":APER MED")

lcr.write(":CORR:SHOR")
check(lcr.query("*OPC?") == "1", "the short correction ended")
lcr.write(":CORR:OPEN")
check(lcr.query("*OPC?") == "1", "the open correction ended")
lcr.write(":CORR:LOAD:TYPE RX")
lcr.write(":CORR:SPOT1:LOAD:STAN 100,0")
lcr.write(":CORR:SPOT1:LOAD")
check(lcr.query("*OPC?") == "1", "the load correction ended")
states = lcr.query(":CORR:OPEN:STAT?;:CORR:SHOR:STAT?;:CORR:LOAD:STAT?")
check(states == "1;1;1", "open, short and load are applied: " + states)

lcr.write(":TRIG:SOUR BUS")
lcr.write(":INIT:CONT ON")
for k in range(3):
    lcr.write(":TRIG")
    fields = lcr.query(":FETC?").split(",")
    ls, q, status = float(fields[0]), float(fields[1]), int(fields[2])
    print(f"TRIG;FETC? -> Ls={ls:.6e} H Q={q:.4f} status={status}")
if status == 0 and abs(ls - 10e-3) <= 10e-3 * 5e-4:
    check(True, "10 mH within 0.05 %")
else:
    check(False, f"10 mH within 0.05 % (read {ls:.6e}, status {status})")

# The comparator: bins of 2 % and 5 % around 10 mH (a bin narrower than the reading's
# uncertainty leaves it undecided, bin -1), Q at least 20, counted.
lcr.write(":COMP:MODE PTOL;:COMP:TOL:NOM 10E-3;:COMP:TOL:BIN1 -2,2;:COMP:TOL:BIN2 -5,5")
lcr.write(":COMP:SLIM 20,9.9E37;:COMP:BIN:COUN ON;:COMP:BIN:COUN:CLE;:COMP ON")
lcr.write(":TRIG")
fields = lcr.query(":FETC?").split(",")
print("COMP ON; TRIG; FETC? ->", ",".join(fields))
check(len(fields) == 4 and fields[3] == "+1", "the coil is sorted into bin 1")
counts = lcr.query(":COMP:BIN:COUN:DATA?").split(",")
print("COMP:BIN:COUN:DATA? ->", ",".join(counts))
check(len(counts) == 11 and int(counts[0]) >= 1, "bin 1 is counted")
lcr.write(":COMP:TOL:BIN3 -1,2")
err = lcr.query(":SYST:ERR?")
print("COMP:TOL:BIN3 -1,2 ->", err)
check(err.startswith("-221,"), "an asymmetric bin is a settings conflict")
lcr.write(":FUNC:DEV1:MODE PERC;:FUNC:DEV1:REF 10E-3")
lcr.write(":TRIG")
fields = lcr.query(":FETC?").split(",")
print("DEV1 PERC; TRIG; FETC? ->", ",".join(fields))
check(abs(float(fields[0])) < 0.05, "the deviation from 10 mH is within 0.05 %")
lcr.write(":FUNC:DEV1:MODE OFF;:COMP OFF")

lcr.write(":LIST:FREQ 100,1000,10000")
print("LIST:FREQ? ->", lcr.query(":LIST:FREQ?"))
# The list is a plan of its own: its correction steps are its own too.
for step in (":CORR:SHOR", ":CORR:OPEN", ":CORR:SPOT1:LOAD"):
    lcr.write(step)
    check(lcr.query("*OPC?") == "1", step + " on the list ended")
lcr.write(":DISP:PAGE LIST")
lcr.write(":TRIG")
values = lcr.query(":FETC?").split(",")
print("list FETC? ->", ",".join(values))
check(len(values) == 12, "four values a list point")
ok = len(values) == 12 and all(int(values[4 * k + 2]) == 0 for k in range(3))
ok = ok and all(abs(float(values[4 * k]) - 10e-3) < 10e-3 * 0.005 for k in range(3))
check(ok, "every list point reads 10 mH within 0.5 % with status 0")
lcr.write(":DISP:PAGE MEAS")

# The model extension fits sweeps only: on the list plan it has no fit to give.
lcr.write(":TARN:MOD SPE")
check(lcr.query(":TARN:MOD?") == "SPE", "TARN:MOD SPE; TARN:MOD? -> SPE")
lcr.write(":TARN:MOD:FIT?")
err = lcr.query(":SYST:ERR?")
print("TARN:MOD:FIT? on a list ->", err)
check(err == '-221,"Settings conflict"', "the model fit without a sweep plan is -221")
lcr.write(":TARN:MOD AUTO")

lcr.write(":FROB 1")
err = lcr.query(":SYST:ERR?")
print("FROB 1 ->", err)
check(err == '-113,"Undefined header"', "an unknown command is -113")
check(lcr.query(":SYST:ERR?") == '+0,"No error"', "the queue is empty again")
lcr.close()
sys.exit(1 if failures else 0)
