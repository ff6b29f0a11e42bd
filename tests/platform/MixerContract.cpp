/*
 * Walks a mixer's whole topology through the mixer calls and checks that the different ways of
 * asking agree. The first pass collects each destination followed by its sources; the later passes
 * ask for the same lines and controls by other keys and compare the answers with what was
 * collected. Small helpers fill in the request structures and hand back the result code, so a
 * caller can expect success or a certain refusal. The collecting order matters: control ids are
 * expected to count up along it, and the number reached at the end is the first id that must be
 * refused.
 */
#include "tests/platform/MixerContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Line arrives by value with the lookup keys set, so the caller's request stays as it was and can
// be used again with one field changed. The code goes out through Result because the filled record
// is the return value.
MIXERLINEA AskLine(UINT Mixer, MIXERLINEA Line, DWORD Query, MMRESULT& Result) {
  Line.cbStruct = sizeof Line;
  Result = mixerGetLineInfoA(static_cast<HMIXEROBJ>(Mixer), &Line, Query);
  return Line;
}

// Compares whole records byte for byte, so text behind a name's terminator and unused fields must
// agree too.
bool SameLine(const MIXERLINEA& A, const MIXERLINEA& B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

bool SameControl(const MIXERCONTROLA& A, const MIXERCONTROLA& B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

// Makes room for Count records before the call and passes the same Count on, so the two cannot
// disagree. Controls is cleared to zeroed records even when the request is refused.
MMRESULT AskControls(UINT Mixer, DWORD LineID, DWORD Query, DWORD Count,
                     std::vector<MIXERCONTROLA>& Controls, DWORD ControlID = 0, DWORD Type = 0) {
  Controls.assign(Count, MIXERCONTROLA{});
  MIXERLINECONTROLSA Request{};
  Request.cbStruct = MIXERLINECONTROLSA_SIZE;
  Request.dwLineID = LineID;
  Request.dwControlID = ControlID;
  // In the Windows structure the control type shares its storage with the control id, so it is
  // written only for the query that reads it; otherwise it would overwrite the id.
  if (Query == MIXER_GETLINECONTROLSF_ONEBYTYPE) Request.dwControlType = Type;
  Request.cControls = Count;
  Request.cbmxctrl = sizeof(MIXERCONTROLA);
  Request.pamxctrl = Controls.data();
  const MMRESULT Result = mixerGetLineControlsA(static_cast<HMIXEROBJ>(Mixer), &Request, Query);
  if (Result == MMSYSERR_NOERROR && Query == MIXER_GETLINECONTROLSF_ONEBYID) {
    EXPECT_EQ(Request.dwLineID, LineID) << "control " << ControlID << " names its line";
  }
  return Result;
}

template <typename T>
MMRESULT AskDetails(UINT Mixer, DWORD ControlID, DWORD Channels, DWORD Items, DWORD Query,
                    std::vector<T>& Out) {
  // A control without items has Items 0 but still one value per channel: 2 channels with 0 items
  // give 2 records, 2 channels with 3 items give 6.
  Out.assign(size_t{Channels} * std::max<DWORD>(Items, 1), T{});
  MIXERCONTROLDETAILS Details{};
  Details.cbStruct = MIXERCONTROLDETAILS_SIZE;
  Details.dwControlID = ControlID;
  Details.cChannels = Channels;
  Details.cMultipleItems = Items;
  Details.cbDetails = sizeof(T);
  Details.paDetails = Out.data();
  return mixerGetControlDetailsA(static_cast<HMIXEROBJ>(Mixer), &Details, Query);
}

// A line with the index of the destination it was found under, against which a selector's items
// are checked later.
struct TLineSeen {
  MIXERLINEA Line;
  UINT Destination;
};

}  // namespace

void CheckMixerContract(UINT Mixer) {
  SCOPED_TRACE("mixer " + std::to_string(Mixer));
  MIXERCAPSA Caps{};
  // A failed ASSERT leaves only this function, so a caller that loops over mixers goes on to the
  // next one.
  ASSERT_EQ(mixerGetDevCapsA(Mixer, &Caps, sizeof Caps), MMSYSERR_NOERROR);
  ASSERT_GT(Caps.cDestinations, 0u);

  // Every line by destination and source, checked against its id and its component type.
  std::vector<TLineSeen> Lines;
  MMRESULT Result = 0;
  for (UINT D = 0; D < Caps.cDestinations; ++D) {
    MIXERLINEA Ask{};
    Ask.dwDestination = D;
    const MIXERLINEA Dest = AskLine(Mixer, Ask, MIXER_GETLINEINFOF_DESTINATION, Result);
    ASSERT_EQ(Result, MMSYSERR_NOERROR) << "destination " << D;
    EXPECT_EQ(Dest.dwDestination, D);
    EXPECT_EQ(Dest.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
    EXPECT_GT(Dest.cChannels, 0u);
    // The destination goes in before its sources; the check of control ids below relies on this
    // order.
    Lines.push_back({Dest, D});
    for (UINT S = 0; S < Dest.cConnections; ++S) {
      Ask.dwSource = S;
      const MIXERLINEA Source = AskLine(Mixer, Ask, MIXER_GETLINEINFOF_SOURCE, Result);
      ASSERT_EQ(Result, MMSYSERR_NOERROR) << "source " << S << " of destination " << D;
      EXPECT_EQ(Source.dwDestination, D);
      EXPECT_EQ(Source.dwSource, S);
      EXPECT_NE(Source.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
      EXPECT_EQ(Source.cConnections, 0u);
      Lines.push_back({Source, D});
    }
    // Sources count from 0, so the number of connections is the first index that must be refused:
    // with 3 connections, 0 to 2 answer and 3 does not.
    Ask.dwSource = Dest.cConnections;
    AskLine(Mixer, Ask, MIXER_GETLINEINFOF_SOURCE, Result);
    EXPECT_EQ(Result, MIXERR_INVALLINE) << "a source past the last of destination " << D;
  }
  MIXERLINEA Past{};
  Past.dwDestination = Caps.cDestinations;
  AskLine(Mixer, Past, MIXER_GETLINEINFOF_DESTINATION, Result);
  EXPECT_EQ(Result, MIXERR_INVALLINE) << "a destination past the last";

  std::set<DWORD> LineIDs;
  for (const TLineSeen& Seen : Lines) {
    EXPECT_TRUE(LineIDs.insert(Seen.Line.dwLineID).second) << "line id " << Seen.Line.dwLineID;
    MIXERLINEA Ask{};
    Ask.dwLineID = Seen.Line.dwLineID;
    EXPECT_TRUE(SameLine(AskLine(Mixer, Ask, MIXER_GETLINEINFOF_LINEID, Result), Seen.Line))
        << "line " << Seen.Line.szName << " by its id";
    EXPECT_EQ(Result, MMSYSERR_NOERROR);
    Ask.dwComponentType = Seen.Line.dwComponentType;
    // Several lines may share a component type, so the answer need not be this very line; only its
    // type is compared.
    const MIXERLINEA ByType = AskLine(Mixer, Ask, MIXER_GETLINEINFOF_COMPONENTTYPE, Result);
    EXPECT_EQ(Result, MMSYSERR_NOERROR);
    EXPECT_EQ(ByType.dwComponentType, Seen.Line.dwComponentType);
  }

  // Every control of every line by the line, by its id and by its type; ids from 1 in
  // topology order.
  DWORD NextID = 1;
  for (const TLineSeen& Seen : Lines) {
    const MIXERLINEA& Line = Seen.Line;
    SCOPED_TRACE(std::string("line ") + Line.szName);
    std::vector<MIXERCONTROLA> Controls;
    if (Line.cControls == 0) continue;
    // One record more than the line has: the count must match exactly, and spare room is refused
    // as well.
    ASSERT_EQ(
        AskControls(Mixer, Line.dwLineID, MIXER_GETLINECONTROLSF_ALL, Line.cControls + 1, Controls),
        MMSYSERR_INVALPARAM)
        << "a count that is not the line's";
    ASSERT_EQ(
        AskControls(Mixer, Line.dwLineID, MIXER_GETLINECONTROLSF_ALL, Line.cControls, Controls),
        MMSYSERR_NOERROR);
    std::set<DWORD> TypesSeen;
    for (const MIXERCONTROLA& Control : Controls) {
      SCOPED_TRACE(std::string("control ") + Control.szName);
      EXPECT_EQ(Control.dwControlID, NextID++);
      EXPECT_LE(Control.Bounds.u.dwMinimum, Control.Bounds.u.dwMaximum);
      std::vector<MIXERCONTROLA> One;
      ASSERT_EQ(AskControls(Mixer, Line.dwLineID, MIXER_GETLINECONTROLSF_ONEBYID, 1, One,
                            Control.dwControlID),
                MMSYSERR_NOERROR);
      EXPECT_TRUE(SameControl(One[0], Control)) << "by id";
      // A query by type gives the line's first control of that type, so later controls of a type
      // already seen are not compared.
      if (TypesSeen.insert(Control.dwControlType).second) {
        ASSERT_EQ(AskControls(Mixer, Line.dwLineID, MIXER_GETLINECONTROLSF_ONEBYTYPE, 1, One, 0,
                              Control.dwControlType),
                  MMSYSERR_NOERROR);
        EXPECT_TRUE(SameControl(One[0], Control)) << "the line's first of its type";
      }

      const bool Multiple = (Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) != 0;
      const bool Uniform = (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0;
      // The item count is read only when the flag says the control has items; 0 asks for plain
      // values.
      const DWORD Items = Multiple ? Control.cMultipleItems : 0;
      std::vector<DWORD> Values;
      // Values are read once as a single channel and once with the line's own count. A uniform
      // control has one value for all channels, so the wider shape is left out for it.
      for (DWORD Channels : {DWORD{1}, Line.cChannels}) {
        if (Channels > 1 && Uniform) continue;
        ASSERT_EQ(AskDetails(Mixer, Control.dwControlID, Channels, Items,
                             MIXER_GETCONTROLDETAILSF_VALUE, Values),
                  MMSYSERR_NOERROR)
            << Channels << " channels";
        for (DWORD Value : Values) {
          EXPECT_GE(Value, Control.Bounds.u.dwMinimum);
          EXPECT_LE(Value, Control.Bounds.u.dwMaximum);
        }
      }
      std::vector<MIXERCONTROLDETAILS_LISTTEXTA> Texts;
      const MMRESULT TextResult = AskDetails(Mixer, Control.dwControlID, 1, Items,
                                             MIXER_GETCONTROLDETAILSF_LISTTEXT, Texts);
      if (!Multiple) {
        EXPECT_EQ(TextResult, MMSYSERR_INVALPARAM) << "a list text of a control without items";
        continue;
      }
      ASSERT_EQ(TextResult, MMSYSERR_NOERROR);
      ASSERT_GT(Items, 0u);
      for (const MIXERCONTROLDETAILS_LISTTEXTA& Text : Texts) {
        MIXERLINEA Ask{};
        // A list text carries the id of the line it stands for in dwParam1 and that line's
        // component type in dwParam2.
        Ask.dwLineID = Text.dwParam1;
        const MIXERLINEA Item = AskLine(Mixer, Ask, MIXER_GETLINEINFOF_LINEID, Result);
        ASSERT_EQ(Result, MMSYSERR_NOERROR) << "item " << Text.szName << " names a line";
        EXPECT_NE(Item.fdwLine & MIXERLINE_LINEF_SOURCE, 0u) << Text.szName;
        EXPECT_EQ(Item.dwDestination, Seen.Destination) << Text.szName;
        EXPECT_EQ(Text.dwParam2, Item.dwComponentType) << Text.szName;
        EXPECT_GT(std::strlen(Text.szName), 0u);
      }
    }
  }

  // Control ids past the last and 0 name no control.
  for (DWORD Id : {DWORD{0}, NextID}) {
    std::vector<MIXERCONTROLA> One;
    EXPECT_EQ(AskControls(Mixer, 0, MIXER_GETLINECONTROLSF_ONEBYID, 1, One, Id),
              MIXERR_INVALCONTROL)
        << "control " << Id;
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> Texts;
    // One channel and one item keep the request well formed, so the refusal is about the id.
    EXPECT_EQ(AskDetails(Mixer, Id, 1, 1, MIXER_GETCONTROLDETAILSF_LISTTEXT, Texts),
              MIXERR_INVALCONTROL)
        << "control " << Id;
  }
}
