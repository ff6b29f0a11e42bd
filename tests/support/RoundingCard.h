// A simulated card whose mixer keeps every volume written in steps of its own, as a sound
// server's may: a written value becomes the nearest multiple of Grid plus Offset (within the
// control's range), whatever steps the control declares. Like the simulated card, it tells
// every handle of every write as a change, its own writer's included. It counts the writes
// of each control.
#pragma once

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/sim/uSimCard.h"

class TRoundingCard : public TSimCard {
 public:
  TRoundingCard(TSimCardConfig Config, DWORD Grid, DWORD Offset)
      : TSimCard(std::move(Config)), FGrid(std::max<DWORD>(Grid, 1)), FOffset(Offset) {}

  MMRESULT MixerSetDetails(UINT Mixer, const MIXERCONTROLDETAILS& Request, DWORD Flags) override {
    ++FWrites[Request.dwControlID];
    const TMixerData* Data = MixerData(Mixer);
    const std::vector<TMixerControlRef> Controls =
        Data == nullptr ? std::vector<TMixerControlRef>{} : MixerControlRefs(*Data);
    const DWORD Id = Request.dwControlID;
    if (Id == 0 || Id > Controls.size() ||
        Controls[Id - 1].Control->Type != MIXERCONTROL_CONTROLTYPE_VOLUME ||
        Request.paDetails == nullptr)
      return TSimCard::MixerSetDetails(Mixer, Request, Flags);
    const DWORD Maximum = Controls[Id - 1].Control->Maximum;
    const auto* In = static_cast<const DWORD*>(Request.paDetails);
    std::vector<DWORD> Rounded(In, In + Request.cChannels);
    for (DWORD& Value : Rounded) {
      const DWORD Step = (Value + FGrid / 2) / FGrid * FGrid;
      Value = std::min(Maximum, Step + FOffset);
    }
    MIXERCONTROLDETAILS Changed = Request;
    Changed.paDetails = Rounded.data();
    return TSimCard::MixerSetDetails(Mixer, Changed, Flags);
  }

  int Writes(DWORD ControlID) const {
    const auto Found = FWrites.find(ControlID);
    return Found == FWrites.end() ? 0 : Found->second;
  }
  int AllWrites() const {
    int Sum = 0;
    for (const auto& Entry : FWrites) Sum += Entry.second;
    return Sum;
  }

 private:
  DWORD FGrid;
  DWORD FOffset;
  std::map<DWORD, int> FWrites;
};
