// Mixers through the mixer calls: the topology of the sound server's mixer and of both
// fake cards, what TMixer sets on them (read back with amixer, another process), and the
// change notifications for amixer's changes and for our own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AlsaTestSupport.h"
#include "mixer/uMixer.h"
#include "tests/platform/MixerContract.h"

namespace {

const std::map<DWORD, const char*> ComponentNames = {
    {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "DST_SPEAKERS"},
    {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "DST_WAVEIN"},
    {MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED, "SRC_UNDEFINED"},
    {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, "SRC_DIGITAL"},
    {MIXERLINE_COMPONENTTYPE_SRC_LINE, "SRC_LINE"},
    {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "SRC_MICROPHONE"},
    {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "SRC_COMPACTDISC"},
    {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "SRC_WAVEOUT"},
    {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, "SRC_AUXILIARY"},
    {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, "SRC_ANALOG"},
};

const std::map<DWORD, const char*> ControlNames = {
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "VOLUME"},
    {MIXERCONTROL_CONTROLTYPE_MUTE, "MUTE"},
    {MIXERCONTROL_CONTROLTYPE_MUX, "MUX"},
    {MIXERCONTROL_CONTROLTYPE_MIXER, "MIXER"},
};

std::string NameOf(const std::map<DWORD, const char*>& Names, DWORD Value) {
  auto Found = Names.find(Value);
  return Found != Names.end() ? Found->second : "0x" + std::to_string(Value);
}

// The lines and controls of a mixer as the components scan them, one per line of text.
void DumpControls(HMIXEROBJ Mixer, const MIXERLINEA& Line, const std::string& Indent,
                  std::ostringstream& Out) {
  if (Line.cControls == 0) return;
  std::vector<MIXERCONTROLA> Controls(Line.cControls);
  MIXERLINECONTROLSA Request{};
  Request.cbStruct = MIXERLINECONTROLSA_SIZE;
  Request.dwLineID = Line.dwLineID;
  Request.cControls = Line.cControls;
  Request.cbmxctrl = sizeof(MIXERCONTROLA);
  Request.pamxctrl = Controls.data();
  if (mixerGetLineControlsA(Mixer, &Request, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) {
    Out << Indent << "controls unreadable\n";
    return;
  }
  for (const auto& Control : Controls) {
    Out << Indent << NameOf(ControlNames, Control.dwControlType) << ' ' << Control.szName;
    if (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) Out << " uniform";
    if (Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) {
      std::vector<MIXERCONTROLDETAILS_LISTTEXTA> Texts(Control.cMultipleItems);
      MIXERCONTROLDETAILS Details{MIXERCONTROLDETAILS_SIZE,
                                  Control.dwControlID,
                                  1,
                                  Control.cMultipleItems,
                                  sizeof(MIXERCONTROLDETAILS_LISTTEXTA),
                                  Texts.data()};
      mixerGetControlDetailsA(Mixer, &Details, MIXER_GETCONTROLDETAILSF_LISTTEXT);
      Out << " items:";
      for (const auto& Text : Texts) Out << ' ' << Text.szName << "=S" << (Text.dwParam1 >> 16) - 1;
    }
    Out << '\n';
  }
}

std::string DumpMixer(UINT Device) {
  std::ostringstream Out;
  HMIXER Mixer = 0;
  if (mixerOpen(&Mixer, Device, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return "unopened";
  MIXERCAPSA Caps{};
  mixerGetDevCapsA(Device, &Caps, sizeof Caps);
  for (DWORD D = 0; D < Caps.cDestinations; ++D) {
    MIXERLINEA Line{};
    Line.cbStruct = sizeof Line;
    Line.dwDestination = D;
    if (mixerGetLineInfoA(Mixer, &Line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) break;
    Out << 'D' << D << ' ' << Line.szName << ' ' << NameOf(ComponentNames, Line.dwComponentType)
        << " ch" << Line.cChannels << '\n';
    DumpControls(Mixer, Line, "  ", Out);
    const DWORD Sources = Line.cConnections;
    for (DWORD S = 0; S < Sources; ++S) {
      MIXERLINEA Source{};
      Source.cbStruct = sizeof Source;
      Source.dwDestination = D;
      Source.dwSource = S;
      if (mixerGetLineInfoA(Mixer, &Source, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) break;
      Out << "  S" << S << ' ' << Source.szName << ' '
          << NameOf(ComponentNames, Source.dwComponentType) << " ch" << Source.cChannels << '\n';
      DumpControls(Mixer, Source, "    ", Out);
    }
  }
  mixerClose(Mixer);
  return Out.str();
}

struct TTopologyCase {
  const char* Name;
  const char* Mixer;   // its capability name
  const char* Device;  // the wave devices whose mixer it is
  const char* Topology;
};

void PrintTo(const TTopologyCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TMixerTopologyTest : public ::testing::TestWithParam<TTopologyCase> {
 protected:
  TAlsaTable FTable;
};

TEST_P(TMixerTopologyTest, IsWhatTheComponentsScan) {
  const auto& Case = GetParam();
  const int Mixer = MixerNamed(Case.Mixer);
  ASSERT_GE(Mixer, 0) << Case.Mixer;
  EXPECT_EQ(DumpMixer(static_cast<UINT>(Mixer)), Case.Topology);
  for (DWORD Flag : {MIXER_OBJECTF_WAVEIN, MIXER_OBJECTF_WAVEOUT}) {
    const int Wave =
        Flag == MIXER_OBJECTF_WAVEIN ? WaveInNamed(Case.Device) : WaveOutNamed(Case.Device);
    ASSERT_GE(Wave, 0) << Case.Device;
    UINT Found = 0;
    EXPECT_EQ(mixerGetID(static_cast<HMIXEROBJ>(Wave), &Found, Flag), MMSYSERR_NOERROR);
    EXPECT_EQ(Found, static_cast<UINT>(Mixer));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mixers, TMixerTopologyTest,
    ::testing::Values(
        // The server's stream is each destination's one source and carries its volume.
        TTopologyCase{"SoundServer", LoopbackMixer, LoopbackName,
                      "D0 Master DST_SPEAKERS ch2\n"
                      "  MUTE Master Mute uniform\n"
                      "  S0 Master SRC_WAVEOUT ch2\n"
                      "    VOLUME Master Volume\n"
                      "D1 Capture DST_WAVEIN ch2\n"
                      "  MUTE Capture Mute uniform\n"
                      "  S0 Capture SRC_LINE ch2\n"
                      "    VOLUME Capture Volume\n"},
        TTopologyCase{"Ac97", "Tarnel AC97", "Tarnel AC97",
                      "D0 Master DST_SPEAKERS ch2\n"
                      "  VOLUME Master Volume\n"
                      "  MUTE Master Mute uniform\n"
                      "  S0 PCM SRC_WAVEOUT ch2\n"
                      "    VOLUME PCM Volume\n"
                      "    MUTE PCM Mute uniform\n"
                      "  S1 Line SRC_LINE ch2\n"
                      "    VOLUME Line Volume\n"
                      "    MUTE Line Mute uniform\n"
                      "  S2 Mic SRC_MICROPHONE ch1\n"
                      "    VOLUME Mic Volume uniform\n"
                      "    MUTE Mic Mute uniform\n"
                      "  S3 Aux SRC_AUXILIARY ch2\n"
                      "    VOLUME Aux Volume\n"
                      "    MUTE Aux Mute uniform\n"
                      "D1 Capture DST_WAVEIN ch2\n"
                      "  VOLUME Capture Volume\n"
                      "  MUTE Capture Mute uniform\n"
                      "  MUX Capture Source uniform items: Line=S0 CD=S1 Mic=S2 Aux=S3 Mix=S4\n"
                      "  S0 Line SRC_LINE ch2\n"
                      "  S1 CD SRC_COMPACTDISC ch2\n"
                      "  S2 Mic SRC_MICROPHONE ch2\n"
                      "  S3 Aux SRC_AUXILIARY ch2\n"
                      "  S4 Mix SRC_ANALOG ch2\n"},
        TTopologyCase{"Hda", "Tarnel HDA", "Tarnel HDA",
                      "D0 Master DST_SPEAKERS ch2\n"
                      "  VOLUME Master Volume\n"
                      "  MUTE Master Mute\n"
                      "  S0 PCM SRC_WAVEOUT ch2\n"
                      "    VOLUME PCM Volume\n"
                      "D1 Capture DST_WAVEIN ch2\n"
                      "  VOLUME Capture Volume\n"
                      "  MUTE Capture Mute\n"
                      "  MUX Input Source uniform items: Mic=S0 Front Mic=S1 Line=S2\n"
                      "  S0 Mic SRC_MICROPHONE ch2\n"
                      "  S1 Front Mic SRC_MICROPHONE ch2\n"
                      "  S2 Line SRC_LINE ch2\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TAmixerValue {
  const char* Control;
  const char* Values;
};

struct TSetupCase {
  const char* Name;
  const char* Device;
  const char* Ctl;
  bool Input;
  // What TMixer holds while it runs, and what comes back when it closes.
  std::vector<TAmixerValue> Held;
  std::vector<TAmixerValue> Restored;
  // What another program set before.
  std::vector<TAmixerValue> Before = {};
};

void PrintTo(const TSetupCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TMixerSetupTest : public ::testing::TestWithParam<TSetupCase> {
 protected:
  TAlsaTable FTable;
  std::vector<std::string> FErrors;
};

TEST_P(TMixerSetupTest, HoldsTheLineAndRestoresItOnClose) {
  const auto& Case = GetParam();
  const int Wave = Case.Input ? WaveInNamed(Case.Device) : WaveOutNamed(Case.Device);
  ASSERT_GE(Wave, 0);
  if (!Case.Before.empty()) {
    // The changes reach the driver as events, a while after amixer has ended: the set-up
    // below must find them, as it would find what the user set long before.
    TRecordingWindow Window({MM_MIXM_CONTROL_CHANGE});
    HMIXER Watch = 0;
    ASSERT_EQ(
        mixerOpen(&Watch, static_cast<UINT>(Wave), Window.Handle(), 0,
                  CALLBACK_WINDOW | (Case.Input ? MIXER_OBJECTF_WAVEIN : MIXER_OBJECTF_WAVEOUT)),
        MMSYSERR_NOERROR);
    for (const auto& Value : Case.Before)
      ASSERT_EQ(RunCommand("amixer -q -D " + std::string(Case.Ctl) + " cset name='" +
                           Value.Control + "' " + Value.Values),
                0);
    std::set<LPARAM> Changed;
    EXPECT_TRUE(WaitForMessages(
        [&] {
          for (const auto& Message : Window.FMessages) Changed.insert(Message.lParam);
          return Changed.size() >= Case.Before.size();
        },
        5000));
    mixerClose(Watch);
  }
  {
    TMixer Mixer;
    Mixer.SetMessageProc([this](const std::string& Text, bool Normal) {
      if (!Normal) FErrors.push_back(Text);
    });
    if (Case.Input)
      Mixer.SetInDevice(Wave);
    else
      Mixer.SetOutDevice(Wave);
    EXPECT_TRUE(FErrors.empty()) << FErrors.front();
    ProcessMessages();
    for (const auto& Value : Case.Held)
      EXPECT_EQ(AmixerValues(Case.Ctl, Value.Control), Value.Values) << "held " << Value.Control;
  }
  for (const auto& Value : Case.Restored)
    EXPECT_EQ(AmixerValues(Case.Ctl, Value.Control), Value.Values) << "restored " << Value.Control;
}

INSTANTIATE_TEST_SUITE_P(
    Mixers, TMixerSetupTest,
    ::testing::Values(
        TSetupCase{
            "Ac97Input",
            "Tarnel AC97",
            "tarnel_ac97",
            true,
            {{"Capture Source", "2,2"}, {"Capture Switch", "on"}, {"Capture Volume", "15,15"}},
            {{"Capture Source", "0,0"}, {"Capture Switch", "off"}, {"Capture Volume", "10,10"}}},
        TSetupCase{"Ac97Output",
                   "Tarnel AC97",
                   "tarnel_ac97",
                   false,
                   {{"Master Playback Volume", "31,31"},
                    {"Master Playback Switch", "on"},
                    {"PCM Playback Switch", "on"},
                    {"PCM Playback Volume", "20,20"},
                    {"Line Playback Switch", "off"},
                    {"Mic Playback Switch", "off"},
                    {"Aux Playback Switch", "off"}},
                   {{"Master Playback Volume", "24,24"}, {"Aux Playback Switch", "on"}}},
        TSetupCase{
            "HdaInput",
            "Tarnel HDA",
            "tarnel_hda",
            true,
            {{"Input Source", "2"}, {"Capture Switch", "on,on"}, {"Capture Volume", "63,63"}},
            {{"Input Source", "0"}, {"Capture Switch", "off,off"}, {"Capture Volume", "40,40"}}},
        TSetupCase{"HdaOutput",
                   "Tarnel HDA",
                   "tarnel_hda",
                   false,
                   {{"Master Playback Volume", "87,87"},
                    {"Master Playback Switch", "on,on"},
                    {"PCM Playback Volume", "255,255"}},
                   {{"Master Playback Volume", "60,60"}}},
        // The server's mixer: no "Wave line source not found.", the switch held on, the
        // volume held where it was (until the level control steps it).
        TSetupCase{"ServerInput",
                   LoopbackName,
                   "default",
                   true,
                   {{"Capture Switch", "on"}, {"Capture Volume", "40000,40000"}},
                   {{"Capture Switch", "off"}, {"Capture Volume", "40000,40000"}},
                   {{"Capture Switch", "off"}, {"Capture Volume", "40000,40000"}}},
        TSetupCase{"ServerOutput",
                   LoopbackName,
                   "default",
                   false,
                   {{"Master Playback Switch", "on"}, {"Master Playback Volume", "40000,40000"}},
                   {{"Master Playback Switch", "off"}, {"Master Playback Volume", "40000,40000"}},
                   {{"Master Playback Switch", "off"}, {"Master Playback Volume", "40000,40000"}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The mixer contract of the plain suite's drivers holds for the sound server's mixer and both
// fake cards alike.
TEST(AlsaMixerContract, HoldsForEveryMixerOfTheTable) {
  TAlsaTable Table;
  ASSERT_GE(mixerGetNumDevs(), 3u);
  for (UINT Mixer = 0; Mixer < mixerGetNumDevs(); ++Mixer) CheckMixerContract(Mixer);
}

class TMixerChangeTest : public ::testing::Test {
 protected:
  TAlsaTable FTable;
};

TEST_F(TMixerChangeTest, AnotherProgramsChangeOfAHeldControlIsPutBack) {
  const int Wave = WaveInNamed("Tarnel AC97");
  ASSERT_GE(Wave, 0);
  TMixer Mixer;
  int Changes = 0;
  Mixer.SetOnControlChange([&](void*) { ++Changes; });
  Mixer.SetInDevice(Wave);
  ProcessMessages();
  ASSERT_EQ(AmixerValues("tarnel_ac97", "Capture Source"), "2,2");
  Changes = 0;
  ASSERT_EQ(RunCommand("amixer -q -D tarnel_ac97 cset name='Capture Source' Mic"), 0);
  EXPECT_TRUE(WaitForMessages([&] { return Changes > 0; }, 5000));
  EXPECT_EQ(AmixerValues("tarnel_ac97", "Capture Source"), "2,2");
}

TEST_F(TMixerChangeTest, EveryHandleHearsOfAChange) {
  const int Device = MixerNamed(LoopbackMixer);
  ASSERT_GE(Device, 0);
  TRecordingWindow First({MM_MIXM_CONTROL_CHANGE});
  TRecordingWindow Second({MM_MIXM_CONTROL_CHANGE});
  HMIXER FirstHandle = 0;
  HMIXER SecondHandle = 0;
  ASSERT_EQ(mixerOpen(&FirstHandle, static_cast<UINT>(Device), First.Handle(), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  ASSERT_EQ(
      mixerOpen(&SecondHandle, static_cast<UINT>(Device), Second.Handle(), 0, CALLBACK_WINDOW),
      MMSYSERR_NOERROR);

  // The master volume (control 2, after the master mute; two channels): set through one
  // handle, heard on both.
  constexpr DWORD MasterVolume = 2;
  MIXERCONTROLDETAILS_UNSIGNED Values[2] = {{32768}, {32768}};
  MIXERCONTROLDETAILS Details{MIXERCONTROLDETAILS_SIZE, MasterVolume, 2, 0,
                              sizeof Values[0],         Values};
  ASSERT_EQ(mixerSetControlDetails(FirstHandle, &Details, MIXER_SETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  EXPECT_TRUE(WaitForMessages(
      [&] {
        return First.Count(MM_MIXM_CONTROL_CHANGE) > 0 && Second.Count(MM_MIXM_CONTROL_CHANGE) > 0;
      },
      5000));
  ASSERT_FALSE(Second.FMessages.empty());
  EXPECT_EQ(Second.FMessages.front().wParam, SecondHandle);
  EXPECT_EQ(Second.FMessages.front().lParam, static_cast<LPARAM>(MasterVolume));
  MIXERCONTROLDETAILS_UNSIGNED Read[2] = {};
  Details.paDetails = Read;
  ASSERT_EQ(mixerGetControlDetailsA(FirstHandle, &Details, MIXER_GETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Read[0].dwValue, 32768u);
  EXPECT_EQ(Read[1].dwValue, 32768u);

  // amixer, another program, moves it back; both handles hear of that too.
  First.FMessages.clear();
  Second.FMessages.clear();
  ASSERT_EQ(RunCommand("amixer -q -D default sset Master 100%"), 0);
  EXPECT_TRUE(WaitForMessages(
      [&] {
        return First.Count(MM_MIXM_CONTROL_CHANGE) > 0 && Second.Count(MM_MIXM_CONTROL_CHANGE) > 0;
      },
      5000));
  Details.paDetails = Read;
  ASSERT_EQ(mixerGetControlDetailsA(FirstHandle, &Details, MIXER_GETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Read[0].dwValue, 65535u);
  EXPECT_EQ(mixerClose(FirstHandle), MMSYSERR_NOERROR);
  EXPECT_EQ(mixerClose(SecondHandle), MMSYSERR_NOERROR);
}

}  // namespace
