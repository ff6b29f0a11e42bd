// Keeping a calibration safe from a slip: the question before a calibration replaces a kept
// one, the previous file that a replaced calibration leaves behind (so the user can go back
// once), and the words that say which calibration is kept, for the status lines.
//
// Contract:
//   - The previous file stands beside the calibration file of the same devices and rate,
//     under the same name with "-previous" before ".ini". KeepPreviousCalibration copies
//     the kept file there (through a new file that then replaces an older previous one, so a
//     failed copy leaves the older one whole); RestorePreviousCalibration puts it back in
//     place of the kept file, after which there is no previous file: one step back.
//   - A missing kept file is nothing to keep: KeepPreviousCalibration then does nothing and
//     returns Nothing.
#pragma once

#include <cstdint>
#include <string>

#include "meter/uCompensation.h"

// Whether a calibration started now would replace something worth a question: an input
// calibration for the present devices (Calibrated) together with compensation steps.
bool AskBeforeCalibrating(const TCalibrationRecord& Record, bool Calibrated);
// The question's text, naming what would be lost.
std::string ReplaceCalibrationQuestion(const TCalibrationRecord& Record, int64_t Now);

std::string PreviousCalibrationFileName(const std::string& InputDevice,
                                        const std::string& OutputDevice, uint32_t SampleRate);
enum class TKeepResult { Kept, Nothing, Failed };
TKeepResult KeepPreviousCalibration(const std::string& Folder, const TCalibrationRecord& Devices,
                                    std::string& Error);
bool HasPreviousCalibration(const std::string& Folder, const TCalibrationRecord& Devices);
bool RestorePreviousCalibration(const std::string& Folder, const TCalibrationRecord& Devices,
                                std::string& Error);

// "Kept calibration from 3 h ago; compensation short, open, load" for a record that was
// loaded or taken; empty without an input calibration.
std::string KeptCalibrationText(const TCalibrationRecord& Record, int64_t Now);
// The status line while no run goes on: NextStep (what the status line says otherwise) led
// by the kept calibration when there is one for the present devices (Calibrated); in
// Calibration mode (RunMode 0) it offers Measurement first, since a Start there calibrates
// again.
std::string IdleStatusText(int RunMode, const TCalibrationRecord& Record, bool Calibrated,
                           int64_t Now, const std::string& NextStep);
