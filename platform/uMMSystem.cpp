// The calls of uMMSystem.h. They check their arguments and record sizes, keep the handle
// tables and route by device index across the driver table; the queues live in the host
// streams (uWaveStreams). Every call asks for an injected fault once its own arguments have
// passed and before it asks a driver anything, so a faulted call has no effect at all.
// Locks are held only around the tables, never while a driver is called.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/uDriver.h"
#include "platform/uErrorTexts.h"
#include "platform/uFaults.h"
#include "platform/uMessages.h"
#include "platform/uWaveStreams.h"

namespace {

constexpr DWORD CallbackTypeMask = 0x00070000;
constexpr DWORD ObjectFlagMask = 0xF0000000;

enum class TDeviceKind { WaveIn, WaveOut, Mixer };

// A device as its driver numbers it.
struct TDeviceRef {
  std::shared_ptr<TDriver> FDriver;
  UINT FDevice = 0;
};

UINT CountOf(TDriver& Driver, TDeviceKind Kind) {
  switch (Kind) {
    case TDeviceKind::WaveIn:
      return Driver.WaveInCount();
    case TDeviceKind::WaveOut:
      return Driver.WaveOutCount();
    case TDeviceKind::Mixer:
      return Driver.MixerCount();
  }
  return 0;
}

UINT TotalCount(TDeviceKind Kind) {
  UINT Total = 0;
  for (const auto& Driver : DriverTable()) Total += CountOf(*Driver, Kind);
  return Total;
}

bool FindDevice(TDeviceKind Kind, UINT_PTR Index, TDeviceRef& Device) {
  for (const auto& Driver : DriverTable()) {
    const UINT Count = CountOf(*Driver, Kind);
    if (Index < Count) {
      Device = {Driver, static_cast<UINT>(Index)};
      return true;
    }
    Index -= Count;
  }
  return false;
}

// The index across the table of a driver's device; false when the driver is no longer listed.
bool GlobalIndex(TDeviceKind Kind, const TDeviceRef& Device, UINT& Index) {
  UINT Base = 0;
  for (const auto& Driver : DriverTable()) {
    if (Driver == Device.FDriver) {
      Index = Base + Device.FDevice;
      return true;
    }
    Base += CountOf(*Driver, Kind);
  }
  return false;
}

struct TWaveInEntry {
  TDeviceRef FDevice;
  std::shared_ptr<TWaveInStream> FStream;
};

struct TWaveOutEntry {
  TDeviceRef FDevice;
  std::shared_ptr<TWaveOutStream> FStream;
};

struct TMixerEntry {
  TDeviceRef FDevice;
  HWND FWindow;
};

struct THandles {
  std::mutex FMutex;
  uintptr_t FNext = FirstHandle;
  std::map<HWAVEIN, TWaveInEntry> FWaveIns;
  std::map<HWAVEOUT, TWaveOutEntry> FWaveOuts;
  std::map<HMIXER, TMixerEntry> FMixers;
};

THandles& Handles() {
  static THandles Instance;
  return Instance;
}

// One counter for every kind, so that a handle of one kind is never valid as another.
uintptr_t NewHandle() {
  auto& Tables = Handles();
  std::lock_guard Lock(Tables.FMutex);
  return Tables.FNext++;
}

template <typename TEntry>
bool FindEntry(std::map<uintptr_t, TEntry>& Table, uintptr_t Handle, TEntry& Entry) {
  std::lock_guard Lock(Handles().FMutex);
  auto Found = Table.find(Handle);
  if (Found == Table.end()) return false;
  Entry = Found->second;
  return true;
}

std::shared_ptr<TWaveInStream> WaveInStream(HWAVEIN Handle) {
  TWaveInEntry Entry;
  return FindEntry(Handles().FWaveIns, Handle, Entry) ? Entry.FStream : nullptr;
}

std::shared_ptr<TWaveOutStream> WaveOutStream(HWAVEOUT Handle) {
  TWaveOutEntry Entry;
  return FindEntry(Handles().FWaveOuts, Handle, Entry) ? Entry.FStream : nullptr;
}

// The device that a caps call names: an open handle of its kind, or a device index.
MMRESULT CapsDevice(TDeviceKind Kind, UINT_PTR Id, TDeviceRef& Device) {
  auto& Tables = Handles();
  bool Found = false;
  if (Id >= FirstHandle) {
    switch (Kind) {
      case TDeviceKind::WaveIn: {
        TWaveInEntry Entry;
        if ((Found = FindEntry(Tables.FWaveIns, Id, Entry))) Device = Entry.FDevice;
        break;
      }
      case TDeviceKind::WaveOut: {
        TWaveOutEntry Entry;
        if ((Found = FindEntry(Tables.FWaveOuts, Id, Entry))) Device = Entry.FDevice;
        break;
      }
      case TDeviceKind::Mixer: {
        TMixerEntry Entry;
        if ((Found = FindEntry(Tables.FMixers, Id, Entry))) Device = Entry.FDevice;
        break;
      }
    }
  }
  if (Found || FindDevice(Kind, Id, Device)) return MMSYSERR_NOERROR;
  return MMSYSERR_BADDEVICEID;
}

// The mixer that an HMIXEROBJ names under its object flag.
MMRESULT ResolveMixer(HMIXEROBJ Object, DWORD ObjectFlag, TDeviceRef& Mixer) {
  auto& Tables = Handles();
  if (ObjectFlag == MIXER_OBJECTF_MIXER) {
    if (Object >= FirstHandle) {
      TMixerEntry Entry;
      if (!FindEntry(Tables.FMixers, Object, Entry)) return MMSYSERR_INVALHANDLE;
      Mixer = Entry.FDevice;
      return MMSYSERR_NOERROR;
    }
    return FindDevice(TDeviceKind::Mixer, Object, Mixer) ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
  }
  if (ObjectFlag != MIXER_OBJECTF_WAVEIN && ObjectFlag != MIXER_OBJECTF_WAVEOUT)
    return MMSYSERR_INVALFLAG;
  const bool Input = ObjectFlag == MIXER_OBJECTF_WAVEIN;
  TDeviceRef Wave;
  if (Object >= FirstHandle) {
    bool Found;
    if (Input) {
      TWaveInEntry Entry;
      if ((Found = FindEntry(Tables.FWaveIns, Object, Entry))) Wave = Entry.FDevice;
    } else {
      TWaveOutEntry Entry;
      if ((Found = FindEntry(Tables.FWaveOuts, Object, Entry))) Wave = Entry.FDevice;
    }
    if (!Found) return MMSYSERR_INVALHANDLE;
  } else if (!FindDevice(Input ? TDeviceKind::WaveIn : TDeviceKind::WaveOut, Object, Wave)) {
    return MMSYSERR_BADDEVICEID;
  }
  const int Index = Input ? Wave.FDriver->MixerOfWaveIn(Wave.FDevice)
                          : Wave.FDriver->MixerOfWaveOut(Wave.FDevice);
  if (Index < 0 || static_cast<UINT>(Index) >= Wave.FDriver->MixerCount()) return MMSYSERR_NODRIVER;
  Mixer = {Wave.FDriver, static_cast<UINT>(Index)};
  return MMSYSERR_NOERROR;
}

MMRESULT CheckOpenFlags(DWORD Flags, DWORD Allowed) {
  const DWORD Callback = Flags & CallbackTypeMask;
  if (Callback != CALLBACK_NULL && Callback != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  if (Flags & ~(CallbackTypeMask | Allowed)) return MMSYSERR_INVALFLAG;
  return MMSYSERR_NOERROR;
}

HWND CallbackWindow(DWORD_PTR Callback, DWORD Flags) {
  return (Flags & CallbackTypeMask) == CALLBACK_WINDOW ? Callback : 0;
}

// Only PCM with whole bytes per sample and consistent derived fields; an inconsistent block
// align or byte rate is a format nobody can play, so it is refused like one.
MMRESULT CheckFormat(const WAVEFORMATEX& Format) {
  if (Format.wFormatTag != WAVE_FORMAT_PCM || Format.nChannels < 1 ||
      (Format.wBitsPerSample != 8 && Format.wBitsPerSample != 16) || Format.nSamplesPerSec == 0)
    return WAVERR_BADFORMAT;
  if (Format.nBlockAlign != Format.nChannels * Format.wBitsPerSample / 8) return WAVERR_BADFORMAT;
  if (uint64_t{Format.nAvgBytesPerSec} != uint64_t{Format.nSamplesPerSec} * Format.nBlockAlign)
    return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}

bool IsHeaderArgument(const WAVEHDR* Header, UINT Size) {
  return Header != nullptr && Size == sizeof(WAVEHDR);
}

template <typename TCaps>
MMRESULT CopyCaps(const TCaps& Caps, void* Target, UINT Size) {
  std::memcpy(Target, &Caps, std::min<size_t>(Size, sizeof(TCaps)));
  return MMSYSERR_NOERROR;
}

// A call on an open wave handle: the stream, the fault check, then the operation.
template <typename TStream, typename TOperation>
MMRESULT OnStream(const std::shared_ptr<TStream>& Stream, const char* Call, TOperation Operation) {
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (auto Code = InjectedFault(Call)) return Code;
  return Operation(*Stream);
}

}  // namespace

// Wave input.

UINT waveInGetNumDevs() {
  if (InjectedFault("waveInGetNumDevs")) return 0;
  return TotalCount(TDeviceKind::WaveIn);
}

MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
  if (pwic == nullptr) return MMSYSERR_INVALPARAM;
  if (auto Code = InjectedFault("waveInGetDevCapsA")) return Code;
  TDeviceRef Device;
  if (auto Code = CapsDevice(TDeviceKind::WaveIn, uDeviceID, Device)) return Code;
  WAVEINCAPSA Caps{};
  if (auto Code = Device.FDriver->WaveInCaps(Device.FDevice, Caps)) return Code;
  return CopyCaps(Caps, pwic, cbwic);
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR, DWORD fdwOpen) {
  const bool Query = fdwOpen & WAVE_FORMAT_QUERY;
  if (pwfx == nullptr || (!Query && phwi == nullptr)) return MMSYSERR_INVALPARAM;
  if (auto Code = CheckOpenFlags(fdwOpen, WAVE_FORMAT_QUERY)) return Code;
  if (auto Code = CheckFormat(*pwfx)) return Code;
  if (auto Code = InjectedFault(Query ? "waveInOpen/query" : "waveInOpen")) return Code;
  TDeviceRef Device;
  if (!FindDevice(TDeviceKind::WaveIn, uDeviceID, Device)) return MMSYSERR_BADDEVICEID;
  if (Query) return Device.FDriver->QueryWaveInFormat(Device.FDevice, *pwfx);

  const HWAVEIN Handle = NewHandle();
  auto Stream = std::make_shared<TWaveInStream>(Handle, CallbackWindow(dwCallback, fdwOpen), *pwfx);
  std::unique_ptr<TDriverStream> DriverStream;
  if (auto Code = Device.FDriver->OpenWaveIn(Device.FDevice, *pwfx, *Stream, DriverStream))
    return Code;
  if (!DriverStream) return MMSYSERR_ERROR;
  Stream->Opened(std::move(DriverStream));
  {
    std::lock_guard Lock(Handles().FMutex);
    Handles().FWaveIns.emplace(Handle, TWaveInEntry{Device, Stream});
  }
  *phwi = Handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN hwi) {
  const MMRESULT Result =
      OnStream(WaveInStream(hwi), "waveInClose", [](TWaveInStream& S) { return S.Close(); });
  if (Result == MMSYSERR_NOERROR) {
    std::lock_guard Lock(Handles().FMutex);
    Handles().FWaveIns.erase(hwi);
  }
  return Result;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveInStream(hwi);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh) || pwh->lpData == nullptr) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveInPrepareHeader", [&](TWaveInStream& S) { return S.Prepare(*pwh); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveInStream(hwi);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveInUnprepareHeader",
                  [&](TWaveInStream& S) { return S.Unprepare(*pwh); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveInStream(hwi);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveInAddBuffer", [&](TWaveInStream& S) { return S.AddBuffer(*pwh); });
}

MMRESULT waveInStart(HWAVEIN hwi) {
  return OnStream(WaveInStream(hwi), "waveInStart", [](TWaveInStream& S) { return S.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi) {
  return OnStream(WaveInStream(hwi), "waveInStop", [](TWaveInStream& S) { return S.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
  return OnStream(WaveInStream(hwi), "waveInReset", [](TWaveInStream& S) { return S.Reset(); });
}

MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) {
  auto Stream = WaveInStream(hwi);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveInGetPosition",
                  [&](TWaveInStream& S) { return S.GetPosition(*pmmt); });
}

MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText) {
  if (pszText == nullptr && cchText > 0) return MMSYSERR_INVALPARAM;
  if (auto Code = InjectedFault("waveInGetErrorTextA")) return Code;
  return CopyErrorText(mmrError, pszText, cchText);
}

// Wave output.

UINT waveOutGetNumDevs() {
  if (InjectedFault("waveOutGetNumDevs")) return 0;
  return TotalCount(TDeviceKind::WaveOut);
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
  if (pwoc == nullptr) return MMSYSERR_INVALPARAM;
  if (auto Code = InjectedFault("waveOutGetDevCapsA")) return Code;
  TDeviceRef Device;
  if (auto Code = CapsDevice(TDeviceKind::WaveOut, uDeviceID, Device)) return Code;
  WAVEOUTCAPSA Caps{};
  if (auto Code = Device.FDriver->WaveOutCaps(Device.FDevice, Caps)) return Code;
  return CopyCaps(Caps, pwoc, cbwoc);
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR, DWORD fdwOpen) {
  const bool Query = fdwOpen & WAVE_FORMAT_QUERY;
  if (pwfx == nullptr || (!Query && phwo == nullptr)) return MMSYSERR_INVALPARAM;
  if (auto Code = CheckOpenFlags(fdwOpen, WAVE_FORMAT_QUERY)) return Code;
  if (auto Code = CheckFormat(*pwfx)) return Code;
  if (auto Code = InjectedFault(Query ? "waveOutOpen/query" : "waveOutOpen")) return Code;
  TDeviceRef Device;
  if (!FindDevice(TDeviceKind::WaveOut, uDeviceID, Device)) return MMSYSERR_BADDEVICEID;
  if (Query) return Device.FDriver->QueryWaveOutFormat(Device.FDevice, *pwfx);

  const HWAVEOUT Handle = NewHandle();
  auto Stream =
      std::make_shared<TWaveOutStream>(Handle, CallbackWindow(dwCallback, fdwOpen), *pwfx);
  std::unique_ptr<TDriverStream> DriverStream;
  if (auto Code = Device.FDriver->OpenWaveOut(Device.FDevice, *pwfx, *Stream, DriverStream))
    return Code;
  if (!DriverStream) return MMSYSERR_ERROR;
  if (auto Code = Stream->Opened(std::move(DriverStream))) return Code;
  {
    std::lock_guard Lock(Handles().FMutex);
    Handles().FWaveOuts.emplace(Handle, TWaveOutEntry{Device, Stream});
  }
  *phwo = Handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  const MMRESULT Result =
      OnStream(WaveOutStream(hwo), "waveOutClose", [](TWaveOutStream& S) { return S.Close(); });
  if (Result == MMSYSERR_NOERROR) {
    std::lock_guard Lock(Handles().FMutex);
    Handles().FWaveOuts.erase(hwo);
  }
  return Result;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveOutStream(hwo);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh) || pwh->lpData == nullptr) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveOutPrepareHeader",
                  [&](TWaveOutStream& S) { return S.Prepare(*pwh); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveOutStream(hwo);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveOutUnprepareHeader",
                  [&](TWaveOutStream& S) { return S.Unprepare(*pwh); });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  auto Stream = WaveOutStream(hwo);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (!IsHeaderArgument(pwh, cbwh)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveOutWrite", [&](TWaveOutStream& S) { return S.Write(*pwh); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return OnStream(WaveOutStream(hwo), "waveOutReset", [](TWaveOutStream& S) { return S.Reset(); });
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt) {
  auto Stream = WaveOutStream(hwo);
  if (!Stream) return MMSYSERR_INVALHANDLE;
  if (pmmt == nullptr || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  return OnStream(Stream, "waveOutGetPosition",
                  [&](TWaveOutStream& S) { return S.GetPosition(*pmmt); });
}

MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, UINT cchText) {
  if (pszText == nullptr && cchText > 0) return MMSYSERR_INVALPARAM;
  if (auto Code = InjectedFault("waveOutGetErrorTextA")) return Code;
  return CopyErrorText(mmrError, pszText, cchText);
}

// Mixers.

UINT mixerGetNumDevs() {
  if (InjectedFault("mixerGetNumDevs")) return 0;
  return TotalCount(TDeviceKind::Mixer);
}

MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, MIXERCAPSA* pmxcaps, UINT cbmxcaps) {
  if (pmxcaps == nullptr) return MMSYSERR_INVALPARAM;
  if (auto Code = InjectedFault("mixerGetDevCapsA")) return Code;
  TDeviceRef Mixer;
  if (auto Code = CapsDevice(TDeviceKind::Mixer, uMxId, Mixer)) return Code;
  const TMixerData* Data = Mixer.FDriver->MixerData(Mixer.FDevice);
  if (Data == nullptr) return MMSYSERR_BADDEVICEID;
  MIXERCAPSA Caps{};
  MixerCapsRecord(*Data, Caps);
  return CopyCaps(Caps, pmxcaps, cbmxcaps);
}

MMRESULT mixerGetID(HMIXEROBJ hmxobj, UINT* puMxId, DWORD fdwId) {
  if (puMxId == nullptr) return MMSYSERR_INVALPARAM;
  if (fdwId & ~ObjectFlagMask) return MMSYSERR_INVALFLAG;
  if (auto Code = InjectedFault("mixerGetID")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(hmxobj, fdwId & ObjectFlagMask, Mixer)) return Code;
  if (!GlobalIndex(TDeviceKind::Mixer, Mixer, *puMxId)) return MMSYSERR_NODRIVER;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(HMIXER* phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR, DWORD fdwOpen) {
  if (phmx == nullptr) return MMSYSERR_INVALPARAM;
  if (auto Code = CheckOpenFlags(fdwOpen, ObjectFlagMask)) return Code;
  if (auto Code = InjectedFault("mixerOpen")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(uMxId, fdwOpen & ObjectFlagMask, Mixer)) return Code;
  if (auto Code = Mixer.FDriver->MixerOpen(Mixer.FDevice)) return Code;
  const HMIXER Handle = NewHandle();
  {
    std::lock_guard Lock(Handles().FMutex);
    Handles().FMixers.emplace(Handle, TMixerEntry{Mixer, CallbackWindow(dwCallback, fdwOpen)});
  }
  *phmx = Handle;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER hmx) {
  auto& Tables = Handles();
  TMixerEntry Entry;
  if (!FindEntry(Tables.FMixers, hmx, Entry)) return MMSYSERR_INVALHANDLE;
  if (auto Code = InjectedFault("mixerClose")) return Code;
  {
    std::lock_guard Lock(Tables.FMutex);
    if (Tables.FMixers.erase(hmx) == 0) return MMSYSERR_INVALHANDLE;
  }
  Entry.FDevice.FDriver->MixerClose(Entry.FDevice.FDevice);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, MIXERLINEA* pmxl, DWORD fdwInfo) {
  if (pmxl == nullptr || pmxl->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  const DWORD Query = fdwInfo & ~ObjectFlagMask;
  if (Query > MIXER_GETLINEINFOF_COMPONENTTYPE) return MMSYSERR_INVALFLAG;
  if (auto Code = InjectedFault("mixerGetLineInfoA")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(hmxobj, fdwInfo & ObjectFlagMask, Mixer)) return Code;
  const TMixerData* Data = Mixer.FDriver->MixerData(Mixer.FDevice);
  if (Data == nullptr) return MMSYSERR_BADDEVICEID;
  return MixerLineRecord(*Data, *pmxl, Query);
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, MIXERLINECONTROLSA* pmxlc, DWORD fdwControls) {
  if (pmxlc == nullptr || pmxlc->cbStruct != MIXERLINECONTROLSA_SIZE ||
      pmxlc->cbmxctrl != sizeof(MIXERCONTROLA) || pmxlc->pamxctrl == nullptr ||
      pmxlc->cControls == 0)
    return MMSYSERR_INVALPARAM;
  const DWORD Query = fdwControls & ~ObjectFlagMask;
  if (Query > MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
  if (auto Code = InjectedFault("mixerGetLineControlsA")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(hmxobj, fdwControls & ObjectFlagMask, Mixer)) return Code;
  const TMixerData* Data = Mixer.FDriver->MixerData(Mixer.FDevice);
  if (Data == nullptr) return MMSYSERR_BADDEVICEID;
  return MixerControlRecords(*Data, *pmxlc, Query);
}

namespace {

bool IsDetailsArgument(const MIXERCONTROLDETAILS* Details) {
  return Details != nullptr && Details->cbStruct == MIXERCONTROLDETAILS_SIZE &&
         Details->paDetails != nullptr && Details->cbDetails > 0;
}

}  // namespace

MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, MIXERCONTROLDETAILS* pmxcd, DWORD fdwDetails) {
  if (!IsDetailsArgument(pmxcd)) return MMSYSERR_INVALPARAM;
  const DWORD Query = fdwDetails & ~ObjectFlagMask;
  if (Query > MIXER_GETCONTROLDETAILSF_LISTTEXT) return MMSYSERR_INVALFLAG;
  if (auto Code = InjectedFault("mixerGetControlDetailsA")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(hmxobj, fdwDetails & ObjectFlagMask, Mixer)) return Code;
  if (Query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    const TMixerData* Data = Mixer.FDriver->MixerData(Mixer.FDevice);
    if (Data == nullptr) return MMSYSERR_BADDEVICEID;
    return MixerListTextRecords(*Data, *pmxcd);
  }
  return Mixer.FDriver->MixerGetDetails(Mixer.FDevice, *pmxcd, Query);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, MIXERCONTROLDETAILS* pmxcd, DWORD fdwDetails) {
  if (!IsDetailsArgument(pmxcd)) return MMSYSERR_INVALPARAM;
  const DWORD Query = fdwDetails & ~ObjectFlagMask;
  if (Query != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (auto Code = InjectedFault("mixerSetControlDetails")) return Code;
  TDeviceRef Mixer;
  if (auto Code = ResolveMixer(hmxobj, fdwDetails & ObjectFlagMask, Mixer)) return Code;
  return Mixer.FDriver->MixerSetDetails(Mixer.FDevice, *pmxcd, Query);
}

void NotifyControlChange(const TDriver& Driver, UINT Mixer, DWORD ControlID) {
  auto& Tables = Handles();
  std::lock_guard Lock(Tables.FMutex);
  for (const auto& [Handle, Entry] : Tables.FMixers) {
    if (Entry.FDevice.FDriver.get() == &Driver && Entry.FDevice.FDevice == Mixer &&
        Entry.FWindow != 0)
      PostMessage(Entry.FWindow, MM_MIXM_CONTROL_CHANGE, Handle, static_cast<LPARAM>(ControlID));
  }
}

// Global memory. A movable block's handle is a token of its own, a fixed block's handle is its
// address; either way the data never moves, so a locked pointer stays valid.

namespace {

struct TGlobalBlock {
  std::unique_ptr<std::byte[]> FData;
  UINT FLocks = 0;
};

struct TGlobalMemory {
  std::mutex FMutex;
  std::unordered_map<HGLOBAL, std::unique_ptr<TGlobalBlock>> FBlocks;
  std::unordered_map<const void*, HGLOBAL> FHandleOf;
};

TGlobalMemory& GlobalMemory() {
  static TGlobalMemory Instance;
  return Instance;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes) {
  if (InjectedFault("GlobalAlloc")) return nullptr;
  auto Block = std::unique_ptr<TGlobalBlock>(new (std::nothrow) TGlobalBlock);
  if (!Block) return nullptr;
  const size_t Size = std::max<size_t>(dwBytes, 1);
  Block->FData.reset((uFlags & GMEM_ZEROINIT) ? new (std::nothrow) std::byte[Size]()
                                              : new (std::nothrow) std::byte[Size]);
  if (!Block->FData) return nullptr;
  std::byte* Data = Block->FData.get();
  const HGLOBAL Handle = (uFlags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(Block.get()) : Data;
  auto& Memory = GlobalMemory();
  std::lock_guard Lock(Memory.FMutex);
  try {
    Memory.FHandleOf.emplace(Data, Handle);
    Memory.FBlocks.emplace(Handle, std::move(Block));
  } catch (const std::bad_alloc&) {
    Memory.FHandleOf.erase(Data);
    return nullptr;
  }
  return Handle;
}

void* GlobalLock(HGLOBAL hMem) {
  if (InjectedFault("GlobalLock")) return nullptr;
  auto& Memory = GlobalMemory();
  std::lock_guard Lock(Memory.FMutex);
  auto Found = Memory.FBlocks.find(hMem);
  if (Found == Memory.FBlocks.end()) return nullptr;
  ++Found->second->FLocks;
  return Found->second->FData.get();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  if (InjectedFault("GlobalUnlock")) return 0;
  auto& Memory = GlobalMemory();
  std::lock_guard Lock(Memory.FMutex);
  auto Found = Memory.FBlocks.find(hMem);
  if (Found == Memory.FBlocks.end() || Found->second->FLocks == 0) return 0;
  return --Found->second->FLocks > 0 ? 1 : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  if (InjectedFault("GlobalFree")) return hMem;
  std::unique_ptr<TGlobalBlock> Block;
  {
    auto& Memory = GlobalMemory();
    std::lock_guard Lock(Memory.FMutex);
    auto Found = Memory.FBlocks.find(hMem);
    if (Found == Memory.FBlocks.end()) return hMem;
    Block = std::move(Found->second);
    Memory.FBlocks.erase(Found);
    Memory.FHandleOf.erase(Block->FData.get());
  }
  return nullptr;
}

HGLOBAL GlobalHandle(const void* pMem) {
  if (InjectedFault("GlobalHandle")) return nullptr;
  auto& Memory = GlobalMemory();
  std::lock_guard Lock(Memory.FMutex);
  auto Found = Memory.FHandleOf.find(pMem);
  return Found == Memory.FHandleOf.end() ? nullptr : Found->second;
}
