// The host side of an open wave stream: the buffer queue, the loop state, the position and
// the notifications of one wave handle. A driver sees it as the TCaptureSink or
// TPlaybackSource of the stream; the calls of uMMSystem.h see the operations below.
//
// The queue is guarded by the stream's own mutex, because the driver may capture or render
// on a thread of its own. Notifications are posted while that mutex is held, so they reach
// the window in the order the buffers left the queue. The driver stream is never called
// with the mutex held.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/uDriver.h"

class TWaveInStream final : public TCaptureSink {
 public:
  TWaveInStream(HWAVEIN Handle, HWND Window, const WAVEFORMATEX& Format);
  ~TWaveInStream() override;
  TWaveInStream(const TWaveInStream&) = delete;
  TWaveInStream& operator=(const TWaveInStream&) = delete;

  // Takes the driver's stream after a successful open and posts MM_WIM_OPEN.
  void Opened(std::unique_ptr<TDriverStream> Stream);

  MMRESULT Prepare(WAVEHDR& Header);
  MMRESULT Unprepare(WAVEHDR& Header);
  MMRESULT AddBuffer(WAVEHDR& Header);
  MMRESULT Start();
  MMRESULT Stop();
  MMRESULT Reset();
  MMRESULT GetPosition(MMTIME& Time);
  // Refused while buffers are queued; otherwise closes the driver stream and posts
  // MM_WIM_CLOSE. Every later operation fails with MMSYSERR_INVALHANDLE.
  MMRESULT Close();

  void Capture(const BYTE* Frames, UINT FrameCount) override;
  void Lost(UINT FrameCount) override;
  void Fail(MMRESULT Code) override;

 private:
  // The result for an operation on a stream that failed or was closed, else 0.
  MMRESULT Broken() const;
  void ReturnHead();

  const HWAVEIN FHandle;
  const HWND FWindow;
  const WAVEFORMATEX FFormat;
  std::mutex FMutex;
  std::deque<WAVEHDR*> FQueue;
  bool FStarted = false;
  // The next start begins counting at the position origin (after the open and every reset).
  bool FFromOrigin = true;
  DWORD FPosition = 0;
  MMRESULT FFailure = MMSYSERR_NOERROR;
  bool FClosed = false;
  std::unique_ptr<TDriverStream> FStream;
};

class TWaveOutStream final : public TPlaybackSource {
 public:
  TWaveOutStream(HWAVEOUT Handle, HWND Window, const WAVEFORMATEX& Format);
  ~TWaveOutStream() override;
  TWaveOutStream(const TWaveOutStream&) = delete;
  TWaveOutStream& operator=(const TWaveOutStream&) = delete;

  // Takes the driver's stream after a successful open, posts MM_WOM_OPEN and starts it.
  MMRESULT Opened(std::unique_ptr<TDriverStream> Stream);

  MMRESULT Prepare(WAVEHDR& Header);
  MMRESULT Unprepare(WAVEHDR& Header);
  MMRESULT Write(WAVEHDR& Header);
  MMRESULT Reset();
  MMRESULT GetPosition(MMTIME& Time);
  MMRESULT Close();

  UINT Render(BYTE* Frames, UINT FrameCount) override;
  bool CurrentLoop(std::vector<BYTE>& Block, size_t& Offset, uint64_t& Generation) override;
  void Fail(MMRESULT Code) override;

 private:
  MMRESULT Broken() const;
  // The bytes of a buffer that make whole frames: a trailing partial frame is never played.
  DWORD Playable(const WAVEHDR& Header) const;
  void ReturnFront(size_t Count);
  void ReturnAll();
  // Playback reached the end of the buffer at FIndex.
  void FinishBuffer();

  const HWAVEOUT FHandle;
  const HWND FWindow;
  const WAVEFORMATEX FFormat;
  std::mutex FMutex;
  std::deque<WAVEHDR*> FQueue;
  // Buffers before a loop block are returned as soon as they are played, so a loop block
  // always starts at the front of the queue and FIndex is 0 outside loops.
  size_t FIndex = 0;
  DWORD FOffset = 0;  // bytes played of the buffer at FIndex
  bool FInLoop = false;
  DWORD FLoopsLeft = 0;  // repetitions of the loop block still to play, the current one included
  uint64_t FGeneration = 0;
  DWORD FPosition = 0;
  MMRESULT FFailure = MMSYSERR_NOERROR;
  bool FClosed = false;
  // A reset stopped the driver stream; the next write starts it again.
  bool FStopped = false;
  std::unique_ptr<TDriverStream> FStream;
};
