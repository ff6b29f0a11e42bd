// Device scan: name hints and card PCM devices, each open-tested on a worker thread so that
// a plugin whose server does not answer costs a time limit, not a hang.
#include "platform/alsa/uAlsaDevices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/alsa/uAlsaError.h"
#include "platform/alsa/uAlsaWorker.h"

namespace {

// The rates a card is asked about, and the ones that a device converting any rate (a sound
// server's plugin) is taken to run at natively: PulseAudio's default and alternate rate,
// which is also PipeWire's default.
constexpr std::array<DWORD, 11> CardRates = {8000,  11025, 16000, 22050,  32000, 44100,
                                             48000, 88200, 96000, 176400, 192000};
constexpr std::array<DWORD, 2> ServerRates = {44100, 48000};

constexpr std::chrono::milliseconds ProbeLimit{5000};

struct TStandardRate {
  DWORD Rate;
  DWORD Mono8;  // the flag of mono 8-bit; stereo 8, mono 16 and stereo 16 follow as x2, x4, x8
};
constexpr TStandardRate StandardRates[] = {{11025, WAVE_FORMAT_1M08},
                                           {22050, WAVE_FORMAT_2M08},
                                           {44100, WAVE_FORMAT_4M08},
                                           {48000, WAVE_FORMAT_48M08},
                                           {96000, WAVE_FORMAT_96M08}};

struct TPcmCloser {
  void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcmHandle = std::unique_ptr<snd_pcm_t, TPcmCloser>;

struct THintsFree {
  void operator()(void** Hints) const { snd_device_name_free_hint(Hints); }
};

struct TCtlCloser {
  void operator()(snd_ctl_t* Ctl) const { snd_ctl_close(Ctl); }
};
using TCtlHandle = std::unique_ptr<snd_ctl_t, TCtlCloser>;

std::string TakeHint(void* Hint, const char* Id) {
  char* Value = snd_device_name_get_hint(Hint, Id);
  if (Value == nullptr) return {};
  std::string Text = Value;
  free(Value);
  return Text;
}

std::string FitName(std::string Name) {
  if (Name.size() > MAXPNAMELEN - 1) Name.resize(MAXPNAMELEN - 1);
  return Name;
}

// What the device would accept without converting anything; nothing when it cannot be
// opened or discards everything (ALSA's null device).
std::optional<TAlsaFormats> ProbeNow(const std::string& Name, snd_pcm_stream_t Stream) {
  snd_pcm_t* Raw = nullptr;
  if (snd_pcm_open(&Raw, Name.c_str(), Stream, SND_PCM_NONBLOCK) < 0) return std::nullopt;
  TPcmHandle Pcm(Raw);
  if (snd_pcm_type(Pcm.get()) == SND_PCM_TYPE_NULL) return std::nullopt;
  snd_pcm_hw_params_t* Params;
  snd_pcm_hw_params_alloca(&Params);
  if (snd_pcm_hw_params_any(Pcm.get(), Params) < 0) return std::nullopt;
  if (snd_pcm_hw_params_set_access(Pcm.get(), Params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
    return std::nullopt;
  // Without resampling a plugin shows the rates of what it sits on.
  snd_pcm_hw_params_set_rate_resample(Pcm.get(), Params, 0);

  TAlsaFormats Formats;
  Formats.Bits8 = snd_pcm_hw_params_test_format(Pcm.get(), Params, SND_PCM_FORMAT_U8) == 0;
  Formats.Bits16 = snd_pcm_hw_params_test_format(Pcm.get(), Params, SND_PCM_FORMAT_S16_LE) == 0;
  unsigned MaxChannels = 0;
  snd_pcm_hw_params_get_channels_max(Params, &MaxChannels);
  Formats.MaxChannels = static_cast<WORD>(std::min(MaxChannels, 2u));

  unsigned Lowest = 0;
  unsigned Highest = 0;
  int Direction = 0;
  snd_pcm_hw_params_get_rate_min(Params, &Lowest, &Direction);
  snd_pcm_hw_params_get_rate_max(Params, &Highest, &Direction);
  if (Lowest <= CardRates.front() && Highest >= CardRates.back()) {
    Formats.NativeRates.assign(ServerRates.begin(), ServerRates.end());
  } else {
    for (DWORD Rate : CardRates)
      if (snd_pcm_hw_params_test_rate(Pcm.get(), Params, Rate, 0) == 0)
        Formats.NativeRates.push_back(Rate);
  }
  if (Formats.MaxChannels == 0 || (!Formats.Bits8 && !Formats.Bits16) ||
      Formats.NativeRates.empty())
    return std::nullopt;
  return Formats;
}

// One prober serves the whole scan; after a probe that ran out of time it is replaced, since
// the old one may stay blocked.
class TProber {
 public:
  std::optional<TAlsaFormats> Probe(const std::string& Name, snd_pcm_stream_t Stream) {
    if (!FWorker) FWorker = std::make_unique<TAlsaWorker>(TAlsaWorker::THooks{});
    auto Result = FWorker->Call<std::optional<TAlsaFormats>>(
        [Name, Stream] {
          const TAlsaLibQuiet Quiet;
          return ProbeNow(Name, Stream);
        },
        ProbeLimit);
    if (!Result) {
      FWorker.reset();
      return std::nullopt;
    }
    return *Result;
  }

  bool HasCtl(const std::string& Name) {
    if (!FWorker) FWorker = std::make_unique<TAlsaWorker>(TAlsaWorker::THooks{});
    auto Result = FWorker->Call<bool>(
        [Name] {
          const TAlsaLibQuiet Quiet;
          snd_ctl_t* Raw = nullptr;
          if (snd_ctl_open(&Raw, Name.c_str(), SND_CTL_NONBLOCK) < 0) return false;
          snd_ctl_close(Raw);
          return true;
        },
        ProbeLimit);
    if (!Result) FWorker.reset();
    return Result.value_or(false);
  }

 private:
  std::unique_ptr<TAlsaWorker> FWorker;
};

void ScanHints(TProber& Prober, TAlsaInventory& Inventory) {
  void** Raw = nullptr;
  if (snd_device_name_hint(-1, "pcm", &Raw) < 0) return;
  std::unique_ptr<void*, THintsFree> Hints(Raw);
  std::vector<std::string> Seen;
  for (void** Hint = Hints.get(); *Hint != nullptr; ++Hint) {
    const std::string Name = TakeHint(*Hint, "NAME");
    // Names with arguments are the per-card variants; the cards are scanned on their own.
    if (Name.empty() || Name.find(':') != std::string::npos) continue;
    if (std::find(Seen.begin(), Seen.end(), Name) != Seen.end()) continue;
    Seen.push_back(Name);
    // A device comes with a mixer of its name (default, pulse, a card of the configuration);
    // the converters and wrappers that plugin packages add (rate converters, upmix, ...)
    // have none and would only list the same device again.
    if (!Prober.HasCtl(Name)) continue;
    const std::string Direction = TakeHint(*Hint, "IOID");
    std::string Description = TakeHint(*Hint, "DESC");
    Description = Description.substr(0, Description.find('\n'));
    const std::string Shown =
        !Description.empty() && Description.size() < MAXPNAMELEN ? Description : FitName(Name);
    if (Direction != "Output") {
      if (auto Formats = Prober.Probe(Name, SND_PCM_STREAM_CAPTURE))
        Inventory.WaveIns.push_back({Shown, Name, *Formats, Name});
    }
    if (Direction != "Input") {
      if (auto Formats = Prober.Probe(Name, SND_PCM_STREAM_PLAYBACK))
        Inventory.WaveOuts.push_back({Shown, Name, *Formats, Name});
    }
  }
}

void ScanCards(TProber& Prober, TAlsaInventory& Inventory) {
  snd_ctl_card_info_t* CardInfo;
  snd_ctl_card_info_alloca(&CardInfo);
  snd_pcm_info_t* PcmInfo;
  snd_pcm_info_alloca(&PcmInfo);
  int Card = -1;
  while (snd_card_next(&Card) == 0 && Card >= 0) {
    const std::string CtlName = "hw:" + std::to_string(Card);
    snd_ctl_t* Raw = nullptr;
    if (snd_ctl_open(&Raw, CtlName.c_str(), 0) < 0) continue;
    TCtlHandle Ctl(Raw);
    if (snd_ctl_card_info(Ctl.get(), CardInfo) < 0) continue;
    const std::string CardName = snd_ctl_card_info_get_name(CardInfo);
    int Device = -1;
    while (snd_ctl_pcm_next_device(Ctl.get(), &Device) == 0 && Device >= 0) {
      const std::string Address = std::to_string(Card) + "," + std::to_string(Device);
      for (const auto Stream : {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK}) {
        snd_pcm_info_set_device(PcmInfo, static_cast<unsigned>(Device));
        snd_pcm_info_set_subdevice(PcmInfo, 0);
        snd_pcm_info_set_stream(PcmInfo, Stream);
        if (snd_ctl_pcm_info(Ctl.get(), PcmInfo) < 0) continue;
        // The formats are those of the hardware itself; the stream goes through the plug
        // layer only to turn 8 bits and mono into what the hardware takes.
        auto Formats = Prober.Probe("hw:" + Address, Stream);
        if (!Formats) continue;
        Formats->Bits8 = Formats->Bits16 = true;
        TAlsaPcmDevice Entry{FitName(CardName + ": " + snd_pcm_info_get_name(PcmInfo)),
                             "plughw:" + Address, *Formats, CtlName};
        (Stream == SND_PCM_STREAM_CAPTURE ? Inventory.WaveIns : Inventory.WaveOuts)
            .push_back(std::move(Entry));
      }
    }
  }
}

}  // namespace

bool TAlsaFormats::IsNative(DWORD Rate) const {
  return std::find(NativeRates.begin(), NativeRates.end(), Rate) != NativeRates.end();
}

bool TAlsaFormats::Accepts(const WAVEFORMATEX& Format) const {
  if (Format.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (Format.nChannels < 1 || Format.nChannels > MaxChannels) return false;
  if (!((Format.wBitsPerSample == 8 && Bits8) || (Format.wBitsPerSample == 16 && Bits16)))
    return false;
  if (NativeRates.empty()) return false;
  const DWORD Rate = Format.nSamplesPerSec;
  return IsNative(Rate) || (Rate >= LowestRate && Rate <= NativeRates.front());
}

DWORD TAlsaFormats::StandardFormats() const {
  DWORD Mask = 0;
  for (const auto& Standard : StandardRates) {
    for (WORD Channels = 1; Channels <= 2; ++Channels) {
      for (WORD Bits : {WORD{8}, WORD{16}}) {
        WAVEFORMATEX Format{WAVE_FORMAT_PCM, Channels, Standard.Rate, 0, 0, Bits, 0};
        if (!Accepts(Format)) continue;
        const DWORD Shift = (Channels == 2 ? 1u : 0u) + (Bits == 16 ? 2u : 0u);
        Mask |= Standard.Mono8 << Shift;
      }
    }
  }
  return Mask;
}

TAlsaInventory ScanAlsaDevices() {
  // alsa-lib reports every failed open of the scan; those failures are expected (a device
  // of the configuration without a server or a mixer) and only leave the device out.
  const TAlsaLibQuiet Quiet;
  TAlsaInventory Inventory;
  TProber Prober;
  ScanHints(Prober, Inventory);
  ScanCards(Prober, Inventory);
  return Inventory;
}
