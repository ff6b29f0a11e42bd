// The driver interface behind the waveform-audio and mixer calls, the driver table, and
// fault injection for tests.
//
// Division of work. The calls of uMMSystem.h (the host) check their arguments and record
// sizes, keep the handles, the buffer queues, the loop state, the input position and the
// notifications; a driver only moves frames, answers device questions, describes its mixers
// (uMixerRecords.h: the host answers every mixer record from that) and answers mixer values. So the
// points below hold for every driver alike:
//   1. A format query (WAVE_FORMAT_QUERY) calls QueryWaveInFormat / QueryWaveOutFormat only;
//      the driver must not open, claim or reconfigure anything for it.
//   2. Notifications go to the callback window of the handle by posting (uMessages.h):
//      MM_WIM_OPEN / MM_WOM_OPEN after a successful open, MM_WIM_DATA / MM_WOM_DONE once per
//      buffer with the handle in wParam and the WAVEHDR* in lParam, MM_WIM_CLOSE /
//      MM_WOM_CLOSE after a close, MM_MIXM_CONTROL_CHANGE with the mixer handle and the
//      control id. The host posts them in the order the buffers were queued, also when a
//      reset returns them.
//   3. A reset input buffer holds only what was recorded: dwBytesRecorded counts the bytes
//      that the driver captured into it, whole frames only.
//   4. Output honours WHDR_BEGINLOOP / WHDR_ENDLOOP and dwLoops: the block from the buffer
//      flagged BEGINLOOP to the one flagged ENDLOOP plays dwLoops times (dwLoops of the
//      BEGINLOOP buffer), then its buffers are returned; looped buffers are not returned
//      between repetitions.
//   5. The input position (waveInGetPosition, TIME_SAMPLES) counts the frames since
//      waveInStart, including frames lost because no buffer was queued (the driver reports
//      them through TCaptureSink::Capture with no buffer to fill, or through Lost); it is a
//      32-bit count that wraps; waveInReset sets it back to 0.
//   6. Result 0 is success. A driver may register its own error texts (RegisterErrorText)
//      so that a native error keeps its own words in waveInGetErrorTextA and friends.
//   7. A mixer is named by an open handle or by its device index. After any control of a
//      mixer changed, whoever changed it (another program, or a call of this process), the
//      driver calls NotifyControlChange, and the host posts MM_MIXM_CONTROL_CHANGE to every
//      open handle of that mixer.
//
// Threads. Drivers may run threads of their own and call the sinks and NotifyControlChange
// from them; everything else of a driver is called from the GUI thread. The host never
// holds a lock of its own while it calls into a driver, so a driver may wait for its
// thread inside TDriverStream's destructor or Stop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uMMSystem.h"
#include "platform/uMixerRecords.h"

// The recording end of an open input stream, given to the driver at open.
class TCaptureSink {
 public:
  virtual ~TCaptureSink() = default;
  // Records FrameCount frames (in the stream's format) into the queued buffers in order.
  // A buffer that becomes full is returned with MM_WIM_DATA. Frames that find no queued
  // buffer are lost; all of them count in the position. Ignored unless the stream has been
  // started and not reset since.
  virtual void Capture(const BYTE* Frames, UINT FrameCount) = 0;
  // Counts FrameCount frames that the device lost (an overrun it saw itself).
  virtual void Lost(UINT FrameCount) = 0;
  // The device failed for good (for instance it disappeared): every queued buffer is
  // returned with what it holds, and every later call on the stream fails with Code, except
  // waveXxxUnprepareHeader and waveXxxClose, so that the owner can still release its buffers
  // and the handle.
  virtual void Fail(MMRESULT Code) = 0;
};

// The playing end of an open output stream, given to the driver at open.
class TPlaybackSource {
 public:
  virtual ~TPlaybackSource() = default;
  // Fills Frames with the next FrameCount frames of the queued buffers, honouring the
  // loops; where nothing is queued it writes silence (0x80 bytes for 8 bits, 0 otherwise).
  // Returns the number of frames that came from buffers. Returned buffers are posted.
  virtual UINT Render(BYTE* Frames, UINT FrameCount) = 0;
  // When playback is inside a loop block, copies the whole block (all its buffers, in
  // order) into Block, sets Offset to the byte position reached within it and returns true.
  // Generation changes whenever the queue's content changes. Playback counts as inside the
  // block also when its next frame is the block's first; while the block's ENDLOOP buffer
  // has not been written yet, the block is not known and the result is false.
  virtual bool CurrentLoop(std::vector<BYTE>& Block, size_t& Offset, uint64_t& Generation) = 0;
  // The same failure for good on the output side: every queued buffer is returned, Render
  // gives silence, and later calls fail as for input.
  virtual void Fail(MMRESULT Code) = 0;
};

// A stream that a driver opened. Destroying it closes the device; once the destructor has
// returned the driver calls the sink or source no more.
class TDriverStream {
 public:
  virtual ~TDriverStream() = default;
  // Input: waveInStart. Output: called right after the open, and again by the first
  // waveOutWrite after a waveOutReset (which stopped the stream).
  virtual MMRESULT Start() = 0;
  // Input: waveInReset, waveInStop. Output: waveOutReset. After it returns the driver
  // makes no further Capture call until the next Start.
  virtual MMRESULT Stop() = 0;
};

class TDriver {
 public:
  virtual ~TDriver() = default;
  virtual std::string DriverName() const = 0;

  // Devices are numbered from 0 within the driver.
  virtual UINT WaveInCount() = 0;
  virtual UINT WaveOutCount() = 0;
  virtual MMRESULT WaveInCaps(UINT Device, WAVEINCAPSA& Caps) = 0;
  virtual MMRESULT WaveOutCaps(UINT Device, WAVEOUTCAPSA& Caps) = 0;
  // A query opens nothing (point 1). Result 0 accepts the format, WAVERR_BADFORMAT refuses.
  virtual MMRESULT QueryWaveInFormat(UINT Device, const WAVEFORMATEX& Format) = 0;
  virtual MMRESULT QueryWaveOutFormat(UINT Device, const WAVEFORMATEX& Format) = 0;
  virtual MMRESULT OpenWaveIn(UINT Device, const WAVEFORMATEX& Format, TCaptureSink& Sink,
                              std::unique_ptr<TDriverStream>& Stream) = 0;
  virtual MMRESULT OpenWaveOut(UINT Device, const WAVEFORMATEX& Format, TPlaybackSource& Source,
                               std::unique_ptr<TDriverStream>& Stream) = 0;

  // Mixers, numbered from 0 within the driver. The host has checked cbStruct and the
  // pointers of every record before these are called.
  virtual UINT MixerCount() = 0;
  // The mixer of a wave device, or -1 when it has none.
  virtual int MixerOfWaveIn(UINT Device) = 0;
  virtual int MixerOfWaveOut(UINT Device) = 0;
  // The mixer's topology as plain data (uMixerRecords.h), from which the host answers the caps,
  // the line and control records and the list texts; nullptr when there is no such mixer. It
  // stays as it is, at the same address, for as long as the driver lives.
  virtual const TMixerData* MixerData(UINT Mixer) = 0;
  // Called once per mixerOpen / mixerClose of a handle on the mixer.
  virtual MMRESULT MixerOpen(UINT Mixer) = 0;
  virtual void MixerClose(UINT Mixer) = 0;
  // The values. Flags is MIXER_GETCONTROLDETAILSF_VALUE for a get and
  // MIXER_SETCONTROLDETAILSF_VALUE for a set; list texts are the host's.
  virtual MMRESULT MixerGetDetails(UINT Mixer, MIXERCONTROLDETAILS& Request, DWORD Flags) = 0;
  virtual MMRESULT MixerSetDetails(UINT Mixer, const MIXERCONTROLDETAILS& Request, DWORD Flags) = 0;
};

using TDriverList = std::vector<std::shared_ptr<TDriver>>;

// The driver table, in preference order. It is empty until SetDriverTable is called: the
// program and each test set the drivers they want. Setting a table closes nothing: set it
// while no device or mixer is open.
void SetDriverTable(TDriverList Drivers);
TDriverList DriverTable();

// Drivers found by a scan of the system (the ALSA cards and sound servers), which a new scan
// can bring up to date: a card plugged in later, a server started later.
//   - InstallScannedDrivers runs Scan now and puts what it found at the head of the table,
//     in place of what an earlier scan had put there; every other driver of the table (the
//     simulated card) stays as it is, the same object, in the same order behind them. Scan
//     is kept for RescanDrivers.
//   - RescanDrivers runs the kept scan again in the same way; without one it does nothing.
//     An empty Scan finds nothing: it takes out what the last scan put there, and later
//     rescans do nothing.
//   - Device indices run across the new table from then on. A scan that finds the same
//     devices gives them the same indices, and the drivers behind keep theirs; a device
//     found or lost moves every index behind it, so owners choose their devices again
//     afterwards (TWaveIn, TWaveOut and TMixer by SetDevice; a TMixer that has the same
//     index needs CloseMixer first, since it ignores a device it already has).
//   - Open handles keep working on the drivers they were opened on until they are closed;
//     a replaced driver goes when its last handle does.
//   - Both run the scan on the calling thread (each of its tests has a time limit), outside
//     the table's lock; scans do not overlap.
using TDriverScan = std::function<TDriverList()>;
void InstallScannedDrivers(TDriverScan Scan);
void RescanDrivers();

// Posts MM_MIXM_CONTROL_CHANGE to every open handle of the driver's mixer (point 7).
// Safe from any thread.
void NotifyControlChange(const TDriver& Driver, UINT Mixer, DWORD ControlID);

// Gives out a result code whose text (waveInGetErrorTextA, waveOutGetErrorTextA) is Text.
// The same text gives the same code again.
MMRESULT RegisterErrorText(const std::string& Text);

// Fault injection: the named call (its name as declared in uMMSystem.h, for instance
// "waveInOpen" or "mixerSetControlDetails") fails with Code before the driver is asked.
// A format query counts as the call "waveInOpen/query" or "waveOutOpen/query", not as an
// open. Counting starts when the fault is injected; only calls that reach the check
// count (argument errors found first do not).
enum class TFaultWhen { Once, Nth, Always };
void InjectFault(const std::string& Call, MMRESULT Code, TFaultWhen When = TFaultWhen::Always,
                 int N = 1);
void ClearFaults();

// Test hook: the value the input position (waveInGetPosition, TIME_SAMPLES) starts from at the
// first waveInStart after an open or a reset, and goes back to at waveInReset; 0 unless set.
// A test sets it just below 2^32 to see the 32-bit count wrap during a recording. It takes
// effect at the next start or reset of a stream.
void SetInputPositionOrigin(DWORD Origin);
