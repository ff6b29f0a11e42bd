// The calibration file that keeps a calibration record (uCompensation.h) across restarts.
//
// Contract:
//   - The file is an INI text (uIniFile.h) named by CalibrationFileName, numbers with 21
//     significant digits so that every Extended reads back exactly. Its header holds a
//     checksum of all its values (not of its comments or layout).
//   - Reading refuses anything that is not a complete calibration of the devices and rate
//     asked for, with the reason: a file whose values do not match the checksum, or that has
//     none, and values that cannot be (an offset beyond full scale, a factor that is not
//     positive, a reference outside its range).
//   - The compensations taken on frequency plans (uPlanRun.h) follow as sections "Plan
//     compensation N", each with the plan's request, rate, period and bins. They have a
//     checksum of their own, "Plan checksum" in the header, over all the values with them:
//     "Checksum" stays that of the other values, so that a reader of the earlier format
//     ignores the plan sections and still loads the rest. A file without them loads with
//     none; a plan section whose request no longer makes the same plan (rate, period and
//     bins) is left out, since it would not apply to any run. A section's "Kind" says
//     whether it was taken on its plan ("direct") or on the dense sweep that other plans
//     interpolate ("sweep"); a section without the key, as earlier versions wrote it, is
//     direct, and its checksum is of the keys it has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meter/uCompensation.h"
#include "meter/uPlanRun.h"
#include "signal/uCommon.h"

// A number as the file holds it: 21 significant digits, with which every Extended reads
// back exactly through TextToFloat, and the sign of a zero.
std::string ExactText(Extended X);

// The file's name, derived from the devices and the rate so that no name can lead out of
// the folder: letters and digits of each name (others become '-'), at most 32 of each, the
// rate, and a hash of the exact names that keeps names apart which differ only elsewhere.
std::string CalibrationFileName(const std::string& InputDevice, const std::string& OutputDevice,
                                uint32_t SampleRate);
// The file's text, with the plan compensations given.
std::string CalibrationText(const TCalibrationRecord& Record,
                            const std::vector<TPlanCompensation>& Plans = {});
// Reads a file's text into Record and, where given, its plan compensations into Plans;
// false, with the reason in Error and both untouched, for anything but a complete
// calibration file of this format.
bool ReadCalibrationText(std::string_view Text, TCalibrationRecord& Record, std::string& Error,
                         std::vector<TPlanCompensation>* Plans = nullptr);

enum class TCalibrationFile { Loaded, Missing, Refused };
// Writes the record's file, with the plan compensations given, into Folder, which is made
// when missing; false with the reason.
bool SaveCalibration(const std::string& Folder, const TCalibrationRecord& Record,
                     std::string& Error, const std::vector<TPlanCompensation>& Plans = {});
// Reads the file of the devices and rate from Folder. A file that does not hold exactly
// their calibration is Refused, with the reason in Error; Record (and Plans) are then
// untouched. Where given, Plans receives the file's plan compensations.
TCalibrationFile LoadCalibration(const std::string& Folder, const std::string& InputDevice,
                                 const std::string& OutputDevice, uint32_t SampleRate,
                                 TCalibrationRecord& Record, std::string& Error,
                                 std::vector<TPlanCompensation>* Plans = nullptr);
