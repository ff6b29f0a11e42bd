// Capture and playback streams on a worker thread each. Every PCM call happens on the
// worker; the GUI thread only posts commands and waits for them with a time limit. The sink
// or source is reached under a mutex of the stream's own, so that Stop and the destructor
// can cut the worker off from it whatever the worker is doing.
#include "platform/alsa/uAlsaStream.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/alsa/uAlsaError.h"
#include "platform/alsa/uAlsaWorker.h"

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Opening may mean connecting to a sound server.
constexpr milliseconds OpenLimit{5000};
constexpr milliseconds CommandLimit{3000};
// A running device that moves no frame for this long has stopped for good (a server that
// hangs or a card that stopped its clock); a sleeping sound server takes up to about two
// seconds to deliver its first frames.
constexpr milliseconds StallLimit{5000};
constexpr int PollSleepMs = 100;
constexpr unsigned PeriodTimeUs = 20000;
constexpr unsigned BufferTimeUs = 200000;

// Held by shared pointer by the stream, the worker's hooks and each posted command, so a command
// that finishes after its caller stopped waiting still finds valid state. Fields marked for the
// worker have no lock and must not be touched from another thread.
struct TPcmState {
  TPcmState(const TAlsaPcmDevice& Device, const WAVEFORMATEX& Format)
      : Device(Device.OpenName),
        Format(Format),
        Resample(!Device.Formats.IsNative(Format.nSamplesPerSec)) {}

  const std::string Device;
  const WAVEFORMATEX Format;
  const bool Resample;

  // Worker only.
  snd_pcm_t* Pcm = nullptr;
  // Period and Buffer count frames, not bytes, as granted by the device. Period is at least 1,
  // since Configure divides by it.
  long Period = 0;
  long Buffer = 0;
  // Room for exactly one period. Capture reads into it and playback renders into it, so no
  // transfer may ask for more than Period frames.
  std::vector<BYTE> Frames;
  // Set by a successful start, cleared by Stop and by any failure. While it is false the worker
  // gets no descriptors and both dispatch functions return at once.
  bool Running = false;
  // The first failure sticks: it is never reset, and each later start returns it, so a failed
  // stream has to be opened anew.
  MMRESULT Failure = MMSYSERR_NOERROR;
  TClock::time_point LastProgress;
  // Output: frames of Frames rendered but not yet taken by the device.
  long PendingFrom = 0;
  // After a render, PendingFrom + PendingCount equals Period. With a period of 882, a write that
  // takes 500 frames leaves 500 and 382.
  long PendingCount = 0;

  // Under SinkMutex: the sink or source, and whether it may be called.
  std::mutex SinkMutex;
  TCaptureSink* Sink = nullptr;
  TPlaybackSource* Source = nullptr;
  // Kept apart from Running because Stop clears it on the caller's thread under the mutex, without
  // waiting for the worker, which alone may change Running.
  bool Capturing = false;
};

long FrameBytes(const WAVEFORMATEX& Format) {
  return Format.nBlockAlign;
}

MMRESULT Configure(TPcmState& State, snd_pcm_stream_t Stream) {
  snd_pcm_t* Pcm = State.Pcm;
  snd_pcm_hw_params_t* Hw;
  snd_pcm_hw_params_alloca(&Hw);
  const auto Fail = [&](const char* Call, int Error) {
    // A refused format is the caller's business; anything else keeps ALSA's words.
    return Error == -EINVAL ? WAVERR_BADFORMAT : AlsaError(State.Device, Call, Error);
  };
  int Error = snd_pcm_hw_params_any(Pcm, Hw);
  if (Error < 0) return AlsaError(State.Device, "snd_pcm_hw_params_any", Error);
  if ((Error = snd_pcm_hw_params_set_access(Pcm, Hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return Fail("snd_pcm_hw_params_set_access", Error);
  const auto Sample = State.Format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  if ((Error = snd_pcm_hw_params_set_format(Pcm, Hw, Sample)) < 0)
    return Fail("snd_pcm_hw_params_set_format", Error);
  if ((Error = snd_pcm_hw_params_set_channels(Pcm, Hw, State.Format.nChannels)) < 0)
    return Fail("snd_pcm_hw_params_set_channels", Error);
  snd_pcm_hw_params_set_rate_resample(Pcm, Hw, State.Resample ? 1 : 0);
  if ((Error = snd_pcm_hw_params_set_rate(Pcm, Hw, State.Format.nSamplesPerSec, 0)) < 0)
    return Fail("snd_pcm_hw_params_set_rate", Error);
  unsigned PeriodUs = PeriodTimeUs;
  unsigned BufferUs = BufferTimeUs;
  int Direction = 0;
  snd_pcm_hw_params_set_buffer_time_near(Pcm, Hw, &BufferUs, &Direction);
  snd_pcm_hw_params_set_period_time_near(Pcm, Hw, &PeriodUs, &Direction);
  if ((Error = snd_pcm_hw_params(Pcm, Hw)) < 0)
    return AlsaError(State.Device, "snd_pcm_hw_params", Error);
  snd_pcm_uframes_t Period = 0;
  snd_pcm_uframes_t Buffer = 0;
  snd_pcm_hw_params_get_period_size(Hw, &Period, &Direction);
  snd_pcm_hw_params_get_buffer_size(Hw, &Buffer);
  State.Period = static_cast<long>(std::max<snd_pcm_uframes_t>(Period, 1));
  State.Buffer = static_cast<long>(std::max<snd_pcm_uframes_t>(Buffer, Period));
  State.Frames.resize(static_cast<size_t>(State.Period * FrameBytes(State.Format)));

  snd_pcm_sw_params_t* Sw;
  snd_pcm_sw_params_alloca(&Sw);
  if ((Error = snd_pcm_sw_params_current(Pcm, Sw)) < 0)
    return AlsaError(State.Device, "snd_pcm_sw_params_current", Error);
  snd_pcm_sw_params_set_avail_min(Pcm, Sw, static_cast<snd_pcm_uframes_t>(State.Period));
  // Capture is started by the stream; playback starts once its ring is full of whole
  // periods (the first render fills it).
  const long Threshold = Stream == SND_PCM_STREAM_CAPTURE
                             ? State.Buffer * 2
                             : State.Buffer / State.Period * State.Period;
  snd_pcm_sw_params_set_start_threshold(Pcm, Sw, static_cast<snd_pcm_uframes_t>(Threshold));
  if ((Error = snd_pcm_sw_params(Pcm, Sw)) < 0)
    return AlsaError(State.Device, "snd_pcm_sw_params", Error);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenPcm(TPcmState& State, snd_pcm_stream_t Stream) {
  // In non-blocking mode a busy device is reported at once, and reads and writes return -EAGAIN
  // instead of holding up the worker. The dispatch loops rely on that to end.
  int Error = snd_pcm_open(&State.Pcm, State.Device.c_str(), Stream, SND_PCM_NONBLOCK);
  if (Error < 0) {
    State.Pcm = nullptr;
    return Error == -EBUSY ? MMSYSERR_ALLOCATED : AlsaError(State.Device, "snd_pcm_open", Error);
  }
  const MMRESULT Result = Configure(State, Stream);
  if (Result != MMSYSERR_NOERROR) {
    snd_pcm_close(State.Pcm);
    // Null marks the device as closed, so that ClosePcm does not close it a second time.
    State.Pcm = nullptr;
  }
  return Result;
}

void ClosePcm(TPcmState& State) {
  if (State.Pcm == nullptr) return;
  snd_pcm_drop(State.Pcm);
  snd_pcm_close(State.Pcm);
  State.Pcm = nullptr;
}

// The device failed for good: the host hears of it once and the worker stops moving frames.
void FailStream(TPcmState& State, MMRESULT Code) {
  State.Running = false;
  if (State.Failure != MMSYSERR_NOERROR) return;
  State.Failure = Code;
  // The host is called with the mutex held, and the mutex is not recursive: a Fail handler that
  // called Stop or destroyed the stream from within this call would deadlock.
  std::lock_guard Lock(State.SinkMutex);
  if (State.Sink != nullptr) State.Sink->Fail(Code);
  if (State.Source != nullptr) State.Source->Fail(Code);
}

int PrepareDescriptors(TPcmState& State, std::vector<pollfd>& Descriptors) {
  if (!State.Running || State.Pcm == nullptr) return -1;
  const int Count = snd_pcm_poll_descriptors_count(State.Pcm);
  if (Count > 0) {
    const size_t First = Descriptors.size();
    Descriptors.resize(First + static_cast<size_t>(Count));
    const int Filled =
        snd_pcm_poll_descriptors(State.Pcm, &Descriptors[First], static_cast<unsigned>(Count));
    Descriptors.resize(First + static_cast<size_t>(std::max(Filled, 0)));
  }
  return PollSleepMs;
}

// The poll result as the PCM sees it: POLLERR means the device is in trouble.
bool PollError(TPcmState& State, const std::vector<pollfd>& Descriptors) {
  if (Descriptors.empty()) return false;
  unsigned short Events = 0;
  // The ALSA call takes a non-const array, and the worker's list is const here.
  auto Copy = Descriptors;
  if (snd_pcm_poll_descriptors_revents(State.Pcm, Copy.data(), static_cast<unsigned>(Copy.size()),
                                       &Events) < 0)
    return false;
  return (Events & POLLERR) != 0;
}

// A plugin whose server went away says so when asked for its poll result: PipeWire's
// answers with the connection's error, EPIPE (a broken pipe), while the stream still runs;
// its position then reads as an xrun that a restart would "recover" for ever. An xrun
// itself (the stream in that state) or a busy plugin is no such failure. Fails the stream
// and returns true on such an error.
bool ServerLost(TPcmState& State, const std::vector<pollfd>& Descriptors) {
  if (Descriptors.empty()) return false;
  unsigned short Events = 0;
  auto Copy = Descriptors;
  const int Error = snd_pcm_poll_descriptors_revents(State.Pcm, Copy.data(),
                                                     static_cast<unsigned>(Copy.size()), &Events);
  if (Error >= 0 || Error == -EAGAIN || Error == -EINTR) return false;
  const snd_pcm_state_t Now = snd_pcm_state(State.Pcm);
  if ((Error == -EPIPE || Error == -ESTRPIPE) &&
      (Now == SND_PCM_STATE_XRUN || Now == SND_PCM_STATE_SUSPENDED))
    return false;
  FailStream(State, AlsaError(State.Device, "snd_pcm_poll_descriptors_revents", Error));
  return true;
}

bool Stalled(TPcmState& State) {
  if (TClock::now() - State.LastProgress < StallLimit) return false;
  FailStream(State, AlsaFailure(State.Device, "the device stopped moving frames"));
  return true;
}

// Capture.

void Deliver(TPcmState& State, const BYTE* Frames, long Count) {
  // The lock is held during the call into the sink, so once Stop or the destructor has had the
  // mutex, no delivery is under way and none follows.
  std::lock_guard Lock(State.SinkMutex);
  if (State.Sink != nullptr && State.Capturing)
    State.Sink->Capture(Frames, static_cast<UINT>(Count));
}

void CountLost(TPcmState& State, long Count) {
  if (Count <= 0) return;
  std::lock_guard Lock(State.SinkMutex);
  if (State.Sink != nullptr && State.Capturing) State.Sink->Lost(static_cast<UINT>(Count));
}

// After an xrun of a card: the ring's frames and those of the time since the xrun are gone.
long FramesLostToXrun(TPcmState& State) {
  snd_pcm_status_t* Status;
  snd_pcm_status_alloca(&Status);
  // Without a status the time since the xrun is unknown, so only the ring's content is counted.
  if (snd_pcm_status(State.Pcm, Status) < 0) return State.Buffer;
  snd_htimestamp_t Since{};
  snd_pcm_status_get_trigger_htstamp(Status, &Since);
  snd_htimestamp_t Now{};
  snd_pcm_status_get_htstamp(Status, &Now);
  // The nanosecond difference may be negative and still adds up: from 4.9 s to 5.1 s is 1 - 0.8 =
  // 0.2 s.
  const double Seconds =
      static_cast<double>(Now.tv_sec - Since.tv_sec) + (Now.tv_nsec - Since.tv_nsec) * 1e-9;
  // A gap that is not positive, or an hour and more, is taken as a useless timestamp and adds
  // nothing. At 48000 Hz, 0.05 s adds 2400 frames to the ring's.
  const long Gap =
      Seconds > 0 && Seconds < 3600 ? std::lrint(Seconds * State.Format.nSamplesPerSec) : 0;
  return State.Buffer + Gap;
}

void RecoverCapture(TPcmState& State, int Error) {
  // Must be worked out before the PCM is prepared again, since that ends the xrun state whose
  // trigger time is read.
  const long Lost = Error == -EPIPE ? FramesLostToXrun(State) : State.Buffer;
  if (Error == -ESTRPIPE) {
    // Waits up to about 100 ms for the hardware to wake; poll without descriptors is just a 10 ms
    // sleep. Whatever the outcome, the PCM is prepared afresh below.
    for (int Try = 0; Try < 10 && snd_pcm_resume(State.Pcm) == -EAGAIN; ++Try) poll(nullptr, 0, 10);
  }
  int Result = snd_pcm_prepare(State.Pcm);
  // Needs an explicit start, because the capture threshold lies beyond the ring.
  if (Result >= 0) Result = snd_pcm_start(State.Pcm);
  if (Result < 0) {
    FailStream(State, AlsaError(State.Device, "snd_pcm_prepare", Result));
    return;
  }
  // Reported only once the device runs again; otherwise the sink hears of the failure instead.
  CountLost(State, Lost);
}

void DispatchCapture(TPcmState& State, const std::vector<pollfd>& Descriptors) {
  if (!State.Running) return;
  if (ServerLost(State, Descriptors)) return;
  if (PollError(State, Descriptors) && snd_pcm_state(State.Pcm) == SND_PCM_STATE_DISCONNECTED) {
    FailStream(State, AlsaError(State.Device, "snd_pcm_wait", -ENODEV));
    return;
  }
  long Available = snd_pcm_avail_update(State.Pcm);
  if (Available == -EPIPE || Available == -ESTRPIPE) {
    RecoverCapture(State, static_cast<int>(Available));
    return;
  }
  if (Available < 0) {
    FailStream(State, AlsaError(State.Device, "snd_pcm_avail_update", static_cast<int>(Available)));
    return;
  }
  snd_pcm_sframes_t Delay = 0;
  long Excess = 0;
  if (snd_pcm_delay(State.Pcm, &Delay) == 0) Excess = OverrunExcess(Delay, State.Buffer, Available);
  while (Available > 0) {
    const long Wanted = std::min({Available, State.Period, Excess > 0 ? Excess : State.Period});
    const snd_pcm_sframes_t Read =
        snd_pcm_readi(State.Pcm, State.Frames.data(), static_cast<snd_pcm_uframes_t>(Wanted));
    if (Read == -EAGAIN) break;
    if (Read == -EPIPE || Read == -ESTRPIPE) {
      RecoverCapture(State, static_cast<int>(Read));
      return;
    }
    if (Read < 0) {
      FailStream(State, AlsaError(State.Device, "snd_pcm_readi", static_cast<int>(Read)));
      return;
    }
    if (Read == 0) break;
    State.LastProgress = TClock::now();
    if (Excess > 0) {
      Excess -= Read;
      CountLost(State, Read);
    } else {
      Deliver(State, State.Frames.data(), Read);
    }
    Available -= Read;
  }
  Stalled(State);
}

MMRESULT StartCapture(TPcmState& State) {
  if (State.Failure != MMSYSERR_NOERROR) return State.Failure;
  if (State.Running) return MMSYSERR_NOERROR;
  int Error = 0;
  // A newly configured PCM is already prepared; one that Stop has dropped is not.
  if (snd_pcm_state(State.Pcm) != SND_PCM_STATE_PREPARED) Error = snd_pcm_prepare(State.Pcm);
  if (Error < 0) return AlsaError(State.Device, "snd_pcm_prepare", Error);
  if ((Error = snd_pcm_start(State.Pcm)) < 0)
    return AlsaError(State.Device, "snd_pcm_start", Error);
  State.Running = true;
  State.LastProgress = TClock::now();
  return MMSYSERR_NOERROR;
}

// Playback.

void RecoverPlayback(TPcmState& State, int Error) {
  if (Error == -ESTRPIPE) {
    for (int Try = 0; Try < 10 && snd_pcm_resume(State.Pcm) == -EAGAIN; ++Try) poll(nullptr, 0, 10);
  }
  // The ring runs full again before the device restarts, from the frames still pending.
  const int Result = snd_pcm_prepare(State.Pcm);
  // No start call follows: the start threshold sets the device going when the ring is full.
  if (Result < 0) FailStream(State, AlsaError(State.Device, "snd_pcm_prepare", Result));
}

void DispatchPlayback(TPcmState& State, const std::vector<pollfd>& Descriptors) {
  if (!State.Running) return;
  if (ServerLost(State, Descriptors)) return;
  if (PollError(State, Descriptors) && snd_pcm_state(State.Pcm) == SND_PCM_STATE_DISCONNECTED) {
    FailStream(State, AlsaError(State.Device, "snd_pcm_wait", -ENODEV));
    return;
  }
  const long Bytes = FrameBytes(State.Format);
  for (;;) {
    long Available = snd_pcm_avail_update(State.Pcm);
    if (Available == -EPIPE || Available == -ESTRPIPE) {
      RecoverPlayback(State, static_cast<int>(Available));
      if (!State.Running) return;
      continue;
    }
    if (Available < 0) {
      FailStream(State,
                 AlsaError(State.Device, "snd_pcm_avail_update", static_cast<int>(Available)));
      return;
    }
    if (State.PendingCount == 0) {
      if (Available < State.Period) break;
      std::lock_guard Lock(State.SinkMutex);
      if (State.Source == nullptr) return;
      State.Source->Render(State.Frames.data(), static_cast<UINT>(State.Period));
      State.PendingFrom = 0;
      State.PendingCount = State.Period;
    }
    const snd_pcm_sframes_t Written =
        snd_pcm_writei(State.Pcm, State.Frames.data() + State.PendingFrom * Bytes,
                       static_cast<snd_pcm_uframes_t>(State.PendingCount));
    if (Written == -EAGAIN || Written == 0) break;
    if (Written == -EPIPE || Written == -ESTRPIPE) {
      RecoverPlayback(State, static_cast<int>(Written));
      if (!State.Running) return;
      continue;
    }
    if (Written < 0) {
      FailStream(State, AlsaError(State.Device, "snd_pcm_writei", static_cast<int>(Written)));
      return;
    }
    State.LastProgress = TClock::now();
    State.PendingFrom += Written;
    State.PendingCount -= Written;
  }
  Stalled(State);
}

MMRESULT StartPlayback(TPcmState& State) {
  if (State.Failure != MMSYSERR_NOERROR) return State.Failure;
  if (State.Running) return MMSYSERR_NOERROR;
  int Error = 0;
  if (snd_pcm_state(State.Pcm) != SND_PCM_STATE_PREPARED) Error = snd_pcm_prepare(State.Pcm);
  if (Error < 0) return AlsaError(State.Device, "snd_pcm_prepare", Error);
  // Does not start the device itself: the next dispatch fills the ring, and that starts it. Frames
  // left from an earlier run are dropped.
  State.PendingCount = 0;
  State.Running = true;
  State.LastProgress = TClock::now();
  return MMSYSERR_NOERROR;
}

class TAlsaStream final : public TDriverStream {
 public:
  TAlsaStream(std::shared_ptr<TPcmState> State, bool Capture)
      : FState(std::move(State)),
        FCapture(Capture),
        FWorker(
            TAlsaWorker::THooks{[State = FState](std::vector<pollfd>& Descriptors) {
                                  return PrepareDescriptors(*State, Descriptors);
                                },
                                [State = FState, Capture](const std::vector<pollfd>& Descriptors) {
                                  if (Capture)
                                    DispatchCapture(*State, Descriptors);
                                  else
                                    DispatchPlayback(*State, Descriptors);
                                },
                                [State = FState] { ClosePcm(*State); }}) {}

  ~TAlsaStream() override {
    {
      // The lock must be released before FWorker is destroyed, or a worker waiting for it could
      // not finish.
      std::lock_guard Lock(FState->SinkMutex);
      FState->Sink = nullptr;
      FState->Source = nullptr;
      FState->Capturing = false;
    }
    // FWorker's destructor closes the device on the worker, within its time limit.
  }

  MMRESULT Open(snd_pcm_stream_t Stream) {
    auto Result = FWorker.Call<MMRESULT>(
        [State = FState, Stream] { return OpenPcm(*State, Stream); }, OpenLimit);
    return Result ? *Result : AlsaFailure(FState->Device, "no answer to snd_pcm_open");
  }

  MMRESULT Start() override {
    const bool Capture = FCapture;
    auto Result = FWorker.Call<MMRESULT>(
        [State = FState, Capture] {
          if (!Capture) return StartPlayback(*State);
          const MMRESULT Started = StartCapture(*State);
          // Still on the worker, before it reads a frame: from the first frame on, every
          // frame reaches the sink.
          std::lock_guard Lock(State->SinkMutex);
          State->Capturing = Started == MMSYSERR_NOERROR;
          return Started;
        },
        CommandLimit);
    return Result ? *Result : AlsaFailure(FState->Device, "no answer to snd_pcm_start");
  }

  MMRESULT Stop() override {
    {
      // From here on nothing reaches the sink, whatever the worker is doing.
      std::lock_guard Lock(FState->SinkMutex);
      FState->Capturing = false;
    }
    auto Result = FWorker.Call<MMRESULT>(
        [State = FState] {
          State->Running = false;
          State->PendingCount = 0;
          if (State->Pcm != nullptr && State->Failure == MMSYSERR_NOERROR) snd_pcm_drop(State->Pcm);
          return MMSYSERR_NOERROR;
        },
        CommandLimit);
    return Result ? *Result : AlsaFailure(FState->Device, "no answer to snd_pcm_drop");
  }

 private:
  std::shared_ptr<TPcmState> FState;
  const bool FCapture;
  // Declared last, so it is built after FState, which its hooks copy, and destroyed first.
  TAlsaWorker FWorker;
};

}  // namespace

// Never more than can be read now. With a ring of 8820 and a delay of 10000, the excess is 1180 if
// 5000 frames are available, but 1000 if only 1000 are.
long OverrunExcess(long Delay, long Buffer, long Available) {
  if (Delay <= Buffer || Available <= 0) return 0;
  return std::min(Delay - Buffer, Available);
}

MMRESULT OpenAlsaCapture(const TAlsaPcmDevice& Device, const WAVEFORMATEX& Format,
                         TCaptureSink& Sink, std::unique_ptr<TDriverStream>& Stream) {
  auto State = std::make_shared<TPcmState>(Device, Format);
  // Set before the worker exists, hence without the lock. Only the address is kept, so the sink
  // must outlive the stream.
  State->Sink = &Sink;
  auto Opened = std::make_unique<TAlsaStream>(State, true);
  if (auto Code = Opened->Open(SND_PCM_STREAM_CAPTURE)) return Code;
  Stream = std::move(Opened);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenAlsaPlayback(const TAlsaPcmDevice& Device, const WAVEFORMATEX& Format,
                          TPlaybackSource& Source, std::unique_ptr<TDriverStream>& Stream) {
  auto State = std::make_shared<TPcmState>(Device, Format);
  State->Source = &Source;
  auto Opened = std::make_unique<TAlsaStream>(State, false);
  // On failure Stream is left as it was, and destroying Opened cuts off the source and ends the
  // worker.
  if (auto Code = Opened->Open(SND_PCM_STREAM_PLAYBACK)) return Code;
  Stream = std::move(Opened);
  return MMSYSERR_NOERROR;
}
