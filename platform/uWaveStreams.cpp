// Host wave streams: what happens to the queued buffers of one wave handle. See uWaveStreams.h
// for the locking rules.
#include "platform/uWaveStreams.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/uMessages.h"

namespace {

std::atomic<DWORD> GInputPositionOrigin{0};

void FillTime(MMTIME& Time, DWORD Frames, const WAVEFORMATEX& Format) {
  switch (Time.wType) {
    case TIME_BYTES:
      Time.u.cb = Frames * Format.nBlockAlign;
      break;
    case TIME_MS:
      Time.u.ms = static_cast<DWORD>(uint64_t{Frames} * 1000 / Format.nSamplesPerSec);
      break;
    default:
      // Like the system's service, a time format it does not give is answered in samples.
      Time.wType = TIME_SAMPLES;
      Time.u.sample = Frames;
      break;
  }
}

void MarkDone(WAVEHDR& Header) {
  Header.dwFlags = (Header.dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
}

}  // namespace

void SetInputPositionOrigin(DWORD Origin) {
  GInputPositionOrigin = Origin;
}

// Wave input.

TWaveInStream::TWaveInStream(HWAVEIN Handle, HWND Window, const WAVEFORMATEX& Format)
    : FHandle(Handle), FWindow(Window), FFormat(Format), FPosition(GInputPositionOrigin) {}

TWaveInStream::~TWaveInStream() {
  // The driver stream goes first: until its destructor returns it may still capture into us.
  FStream.reset();
}

void TWaveInStream::Opened(std::unique_ptr<TDriverStream> Stream) {
  FStream = std::move(Stream);
  if (FWindow != 0) PostMessage(FWindow, MM_WIM_OPEN, FHandle, 0);
}

MMRESULT TWaveInStream::Broken() const {
  if (FClosed) return MMSYSERR_INVALHANDLE;
  return FFailure;
}

MMRESULT TWaveInStream::Prepare(WAVEHDR& Header) {
  std::lock_guard Lock(FMutex);
  if (auto Code = Broken()) return Code;
  Header.dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInStream::Unprepare(WAVEHDR& Header) {
  std::lock_guard Lock(FMutex);
  // A failed device still lets its owner take its buffers back.
  if (FClosed) return MMSYSERR_INVALHANDLE;
  if (Header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header.dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInStream::AddBuffer(WAVEHDR& Header) {
  std::lock_guard Lock(FMutex);
  if (auto Code = Broken()) return Code;
  if (!(Header.dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (Header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header.dwFlags = (Header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  Header.dwBytesRecorded = 0;
  FQueue.push_back(&Header);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInStream::Start() {
  {
    std::lock_guard Lock(FMutex);
    if (auto Code = Broken()) return Code;
    if (FStarted) return MMSYSERR_NOERROR;
    // Counting must be on before the driver runs: it may capture before Start returns.
    FStarted = true;
    if (FFromOrigin) FPosition = GInputPositionOrigin;
    FFromOrigin = false;
  }
  const MMRESULT Result = FStream->Start();
  if (Result != MMSYSERR_NOERROR) {
    std::lock_guard Lock(FMutex);
    FStarted = false;
  }
  return Result;
}

MMRESULT TWaveInStream::Stop() {
  {
    std::lock_guard Lock(FMutex);
    if (auto Code = Broken()) return Code;
    if (!FStarted) return MMSYSERR_NOERROR;
  }
  const MMRESULT Result = FStream->Stop();
  if (Result != MMSYSERR_NOERROR) return Result;
  std::lock_guard Lock(FMutex);
  FStarted = false;
  if (!FQueue.empty() && FQueue.front()->dwBytesRecorded > 0) ReturnHead();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInStream::Reset() {
  bool WasStarted;
  {
    std::lock_guard Lock(FMutex);
    if (auto Code = Broken()) return Code;
    WasStarted = FStarted;
  }
  // The buffers come back even when the driver cannot stop, so that the owner can close.
  const MMRESULT Result = WasStarted ? FStream->Stop() : MMSYSERR_NOERROR;
  std::lock_guard Lock(FMutex);
  FStarted = false;
  while (!FQueue.empty()) ReturnHead();
  FPosition = GInputPositionOrigin;
  FFromOrigin = true;
  return Result;
}

MMRESULT TWaveInStream::GetPosition(MMTIME& Time) {
  std::lock_guard Lock(FMutex);
  if (auto Code = Broken()) return Code;
  FillTime(Time, FPosition, FFormat);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInStream::Close() {
  std::unique_ptr<TDriverStream> Stream;
  {
    std::lock_guard Lock(FMutex);
    // A failed device can still be closed: its buffers were all returned when it failed.
    if (FClosed) return MMSYSERR_INVALHANDLE;
    if (!FQueue.empty()) return WAVERR_STILLPLAYING;
    FClosed = true;
    FStarted = false;
    Stream = std::move(FStream);
  }
  Stream.reset();
  if (FWindow != 0) PostMessage(FWindow, MM_WIM_CLOSE, FHandle, 0);
  return MMSYSERR_NOERROR;
}

void TWaveInStream::ReturnHead() {
  WAVEHDR* Header = FQueue.front();
  FQueue.pop_front();
  MarkDone(*Header);
  if (FWindow != 0) PostMessage(FWindow, MM_WIM_DATA, FHandle, reinterpret_cast<LPARAM>(Header));
}

void TWaveInStream::Capture(const BYTE* Frames, UINT FrameCount) {
  std::lock_guard Lock(FMutex);
  if (!FStarted || FClosed || FFailure != MMSYSERR_NOERROR) return;
  FPosition += FrameCount;
  const DWORD Align = FFormat.nBlockAlign;
  while (FrameCount > 0 && !FQueue.empty()) {
    WAVEHDR& Header = *FQueue.front();
    const DWORD Room = (Header.dwBufferLength - Header.dwBytesRecorded) / Align;
    const DWORD Count = std::min<DWORD>(Room, FrameCount);
    std::memcpy(Header.lpData + Header.dwBytesRecorded, Frames, size_t{Count} * Align);
    Header.dwBytesRecorded += Count * Align;
    Frames += size_t{Count} * Align;
    FrameCount -= Count;
    // Full: not one more whole frame fits.
    if (Header.dwBufferLength - Header.dwBytesRecorded < Align) ReturnHead();
  }
}

void TWaveInStream::Lost(UINT FrameCount) {
  std::lock_guard Lock(FMutex);
  if (!FStarted || FClosed || FFailure != MMSYSERR_NOERROR) return;
  FPosition += FrameCount;
}

void TWaveInStream::Fail(MMRESULT Code) {
  std::lock_guard Lock(FMutex);
  if (FClosed || FFailure != MMSYSERR_NOERROR) return;
  FFailure = Code != MMSYSERR_NOERROR ? Code : MMSYSERR_ERROR;
  FStarted = false;
  while (!FQueue.empty()) ReturnHead();
}

// Wave output.

TWaveOutStream::TWaveOutStream(HWAVEOUT Handle, HWND Window, const WAVEFORMATEX& Format)
    : FHandle(Handle), FWindow(Window), FFormat(Format) {}

TWaveOutStream::~TWaveOutStream() {
  FStream.reset();
}

MMRESULT TWaveOutStream::Opened(std::unique_ptr<TDriverStream> Stream) {
  FStream = std::move(Stream);
  // Nothing is queued yet, so the driver may render at once: it gets silence.
  if (auto Code = FStream->Start()) return Code;
  if (FWindow != 0) PostMessage(FWindow, MM_WOM_OPEN, FHandle, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutStream::Broken() const {
  if (FClosed) return MMSYSERR_INVALHANDLE;
  return FFailure;
}

DWORD TWaveOutStream::Playable(const WAVEHDR& Header) const {
  return Header.dwBufferLength - Header.dwBufferLength % FFormat.nBlockAlign;
}

MMRESULT TWaveOutStream::Prepare(WAVEHDR& Header) {
  std::lock_guard Lock(FMutex);
  if (auto Code = Broken()) return Code;
  Header.dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutStream::Unprepare(WAVEHDR& Header) {
  std::lock_guard Lock(FMutex);
  if (FClosed) return MMSYSERR_INVALHANDLE;
  if (Header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  Header.dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutStream::Write(WAVEHDR& Header) {
  bool Restart;
  {
    std::lock_guard Lock(FMutex);
    if (auto Code = Broken()) return Code;
    if (!(Header.dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (Header.dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Restart = FStopped;
  }
  if (Restart) {
    if (auto Code = FStream->Start()) return Code;
  }
  std::lock_guard Lock(FMutex);
  FStopped = false;
  Header.dwFlags = (Header.dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  FQueue.push_back(&Header);
  ++FGeneration;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutStream::Reset() {
  bool Running;
  {
    std::lock_guard Lock(FMutex);
    if (auto Code = Broken()) return Code;
    Running = !FStopped;
  }
  // The buffers come back even when the driver cannot stop, so that the owner can close.
  const MMRESULT Result = Running ? FStream->Stop() : MMSYSERR_NOERROR;
  std::lock_guard Lock(FMutex);
  FStopped = true;
  ReturnAll();
  FPosition = 0;
  return Result;
}

MMRESULT TWaveOutStream::GetPosition(MMTIME& Time) {
  std::lock_guard Lock(FMutex);
  if (auto Code = Broken()) return Code;
  FillTime(Time, FPosition, FFormat);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutStream::Close() {
  std::unique_ptr<TDriverStream> Stream;
  {
    std::lock_guard Lock(FMutex);
    if (FClosed) return MMSYSERR_INVALHANDLE;
    if (!FQueue.empty()) return WAVERR_STILLPLAYING;
    FClosed = true;
    Stream = std::move(FStream);
  }
  Stream.reset();
  if (FWindow != 0) PostMessage(FWindow, MM_WOM_CLOSE, FHandle, 0);
  return MMSYSERR_NOERROR;
}

void TWaveOutStream::ReturnFront(size_t Count) {
  for (; Count > 0 && !FQueue.empty(); --Count) {
    WAVEHDR* Header = FQueue.front();
    FQueue.pop_front();
    MarkDone(*Header);
    if (FWindow != 0) PostMessage(FWindow, MM_WOM_DONE, FHandle, reinterpret_cast<LPARAM>(Header));
  }
  ++FGeneration;
}

void TWaveOutStream::ReturnAll() {
  ReturnFront(FQueue.size());
  FIndex = 0;
  FOffset = 0;
  FInLoop = false;
  FLoopsLeft = 0;
}

void TWaveOutStream::FinishBuffer() {
  const WAVEHDR& Header = *FQueue[FIndex];
  FOffset = 0;
  if (!FInLoop) {
    ReturnFront(1);
    return;
  }
  if (!(Header.dwFlags & WHDR_ENDLOOP)) {
    ++FIndex;
    return;
  }
  DWORD BlockBytes = 0;
  for (size_t Index = 0; Index <= FIndex; ++Index) BlockBytes += Playable(*FQueue[Index]);
  // A block without a single frame would repeat without ever producing one.
  if (FLoopsLeft > 1 && BlockBytes > 0) {
    --FLoopsLeft;
    FIndex = 0;
    return;
  }
  const size_t BlockLength = FIndex + 1;
  FIndex = 0;
  FInLoop = false;
  FLoopsLeft = 0;
  ReturnFront(BlockLength);
}

UINT TWaveOutStream::Render(BYTE* Frames, UINT FrameCount) {
  if (FrameCount == 0) return 0;
  const DWORD Align = FFormat.nBlockAlign;
  const BYTE Silence = FFormat.wBitsPerSample == 8 ? 0x80 : 0x00;
  std::lock_guard Lock(FMutex);
  UINT Played = 0;
  if (Broken() == MMSYSERR_NOERROR) {
    while (Played < FrameCount && FIndex < FQueue.size()) {
      const WAVEHDR& Header = *FQueue[FIndex];
      if (FIndex == 0 && FOffset == 0 && !FInLoop && (Header.dwFlags & WHDR_BEGINLOOP)) {
        FInLoop = true;
        // A loop count of 0 plays the block once, like 1.
        FLoopsLeft = std::max<DWORD>(Header.dwLoops, 1);
      }
      const DWORD Left = (Playable(Header) - FOffset) / Align;
      const DWORD Count = std::min<DWORD>(Left, FrameCount - Played);
      std::memcpy(Frames + size_t{Played} * Align, Header.lpData + FOffset, size_t{Count} * Align);
      FOffset += Count * Align;
      Played += Count;
      if (FOffset >= Playable(Header)) FinishBuffer();
    }
  }
  FPosition += Played;
  std::memset(Frames + size_t{Played} * Align, Silence, size_t{FrameCount - Played} * Align);
  return Played;
}

bool TWaveOutStream::CurrentLoop(std::vector<BYTE>& Block, size_t& Offset, uint64_t& Generation) {
  std::lock_guard Lock(FMutex);
  Generation = FGeneration;
  if (Broken() != MMSYSERR_NOERROR || FQueue.empty()) return false;
  // At the start of a BEGINLOOP buffer playback is as good as inside its block.
  const bool InLoop =
      FInLoop || (FIndex == 0 && FOffset == 0 && (FQueue.front()->dwFlags & WHDR_BEGINLOOP));
  if (!InLoop) return false;
  auto End = std::find_if(FQueue.begin(), FQueue.end(),
                          [](const WAVEHDR* Header) { return Header->dwFlags & WHDR_ENDLOOP; });
  // The block is not known until its ENDLOOP buffer has been written.
  if (End == FQueue.end()) return false;
  Block.clear();
  Offset = 0;
  for (auto Buffer = FQueue.begin(); Buffer != End + 1; ++Buffer) {
    const auto Index = static_cast<size_t>(Buffer - FQueue.begin());
    if (Index < FIndex) Offset += Playable(**Buffer);
    const auto* Data = reinterpret_cast<const BYTE*>((*Buffer)->lpData);
    Block.insert(Block.end(), Data, Data + Playable(**Buffer));
  }
  Offset += FOffset;
  return true;
}

void TWaveOutStream::Fail(MMRESULT Code) {
  std::lock_guard Lock(FMutex);
  if (FClosed || FFailure != MMSYSERR_NOERROR) return;
  FFailure = Code != MMSYSERR_NOERROR ? Code : MMSYSERR_ERROR;
  ReturnAll();
}
