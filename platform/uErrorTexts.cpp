// Result-code texts. The built-in ones are short and plain; registered ones take the codes from
// FirstRegisteredCode up, one code per distinct text.
#include "platform/uErrorTexts.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uDriver.h"

namespace {

constexpr MMRESULT FirstRegisteredCode = 0x4000;
constexpr std::string_view UnknownCodeText = "Unknown error number.";

struct TBuiltInText {
  MMRESULT FCode;
  std::string_view FText;
};

constexpr TBuiltInText BuiltInTexts[] = {
    {MMSYSERR_NOERROR, "No error."},
    {MMSYSERR_ERROR, "Unspecified error."},
    {MMSYSERR_BADDEVICEID, "The device identifier is out of range."},
    {MMSYSERR_NOTENABLED, "The driver is not enabled."},
    {MMSYSERR_ALLOCATED, "The device is already in use."},
    {MMSYSERR_INVALHANDLE, "The handle is not valid."},
    {MMSYSERR_NODRIVER, "There is no driver for the device."},
    {MMSYSERR_NOMEM, "Out of memory."},
    {MMSYSERR_NOTSUPPORTED, "The function is not supported."},
    {MMSYSERR_BADERRNUM, "The error number is out of range."},
    {MMSYSERR_INVALFLAG, "A flag is not valid."},
    {MMSYSERR_INVALPARAM, "A parameter is not valid."},
    {MMSYSERR_HANDLEBUSY, "The handle is in use by another thread."},
    {WAVERR_BADFORMAT, "The wave format is not supported."},
    {WAVERR_STILLPLAYING, "Buffers are still queued on the device."},
    {WAVERR_UNPREPARED, "The buffer header is not prepared."},
    {MIXERR_INVALLINE, "The mixer line is not valid."},
    {MIXERR_INVALCONTROL, "The mixer control is not valid."},
    {MIXERR_INVALVALUE, "The mixer control value is out of range."},
};

struct TRegisteredTexts {
  std::mutex FMutex;
  std::vector<std::string> FTexts;  // the text of code FirstRegisteredCode + index
};

TRegisteredTexts& Registered() {
  static TRegisteredTexts Instance;
  return Instance;
}

void CopyText(std::string_view Source, char* Text, UINT Count) {
  const size_t Length = std::min<size_t>(Source.size(), Count - 1);
  std::memcpy(Text, Source.data(), Length);
  Text[Length] = '\0';
}

}  // namespace

MMRESULT RegisterErrorText(const std::string& Text) {
  auto& Texts = Registered();
  std::lock_guard Lock(Texts.FMutex);
  auto Found = std::find(Texts.FTexts.begin(), Texts.FTexts.end(), Text);
  if (Found == Texts.FTexts.end()) Found = Texts.FTexts.insert(Texts.FTexts.end(), Text);
  return FirstRegisteredCode + static_cast<MMRESULT>(Found - Texts.FTexts.begin());
}

MMRESULT CopyErrorText(MMRESULT Code, char* Text, UINT Count) {
  if (Text == nullptr && Count > 0) return MMSYSERR_INVALPARAM;
  for (const auto& BuiltIn : BuiltInTexts) {
    if (BuiltIn.FCode != Code) continue;
    if (Count > 0) CopyText(BuiltIn.FText, Text, Count);
    return MMSYSERR_NOERROR;
  }
  if (Code >= FirstRegisteredCode) {
    auto& Texts = Registered();
    std::lock_guard Lock(Texts.FMutex);
    const size_t Index = Code - FirstRegisteredCode;
    if (Index < Texts.FTexts.size()) {
      if (Count > 0) CopyText(Texts.FTexts[Index], Text, Count);
      return MMSYSERR_NOERROR;
    }
  }
  if (Count > 0) CopyText(UnknownCodeText, Text, Count);
  return MMSYSERR_BADERRNUM;
}
