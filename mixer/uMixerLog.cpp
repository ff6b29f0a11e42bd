// The mixer topology report.
#include "mixer/uMixerLog.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

struct TCodeName {
  DWORD Code;
  const char* Name;
};

constexpr TCodeName TargetTypeNames[] = {
    {MIXERLINE_TARGETTYPE_UNDEFINED, "[UNDEFINED]"}, {MIXERLINE_TARGETTYPE_WAVEOUT, "[WAVEOUT]"},
    {MIXERLINE_TARGETTYPE_WAVEIN, "[WAVEIN]"},       {MIXERLINE_TARGETTYPE_MIDIOUT, "[MIDIOUT]"},
    {MIXERLINE_TARGETTYPE_MIDIIN, "[MIDIIN]"},       {MIXERLINE_TARGETTYPE_AUX, "[AUX]"},
};

constexpr TCodeName ComponentTypeNames[] = {
    {MIXERLINE_COMPONENTTYPE_DST_UNDEFINED, "<DST_UNDEFINED>"},
    {MIXERLINE_COMPONENTTYPE_DST_DIGITAL, "<DST_DIGITAL>"},
    {MIXERLINE_COMPONENTTYPE_DST_LINE, "<DST_LINE>"},
    {MIXERLINE_COMPONENTTYPE_DST_MONITOR, "<DST_MONITOR>"},
    {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "<DST_SPEAKERS>"},
    {MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, "<DST_HEADPHONES>"},
    {MIXERLINE_COMPONENTTYPE_DST_TELEPHONE, "<DST_TELEPHONE>"},
    {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "<DST_WAVEIN>"},
    {MIXERLINE_COMPONENTTYPE_DST_VOICEIN, "<DST_VOICEIN>"},
    {MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED, "<SRC_UNDEFINED>"},
    {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, "<SRC_DIGITAL>"},
    {MIXERLINE_COMPONENTTYPE_SRC_LINE, "<SRC_LINE>"},
    {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "<SRC_MICROPHONE>"},
    {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, "<SRC_SYNTHESIZER>"},
    {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, "<SRC_COMPACTDISC>"},
    {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, "<SRC_TELEPHONE>"},
    {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, "<SRC_PCSPEAKER>"},
    {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "<SRC_WAVEOUT>"},
    {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, "<SRC_AUXILIARY>"},
    {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, "<SRC_ANALOG>"},
};

constexpr TCodeName ControlTypeNames[] = {
    {MIXERCONTROL_CONTROLTYPE_CUSTOM, "<CUSTOM>"},
    {MIXERCONTROL_CONTROLTYPE_BOOLEANMETER, "<BOOLEANMETER>"},
    {MIXERCONTROL_CONTROLTYPE_SIGNEDMETER, "<SIGNEDMETER>"},
    {MIXERCONTROL_CONTROLTYPE_PEAKMETER, "<PEAKMETER>"},
    {MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER, "<UNSIGNEDMETER>"},
    {MIXERCONTROL_CONTROLTYPE_BOOLEAN, "<BOOLEAN>"},
    {MIXERCONTROL_CONTROLTYPE_ONOFF, "<ONOFF>"},
    {MIXERCONTROL_CONTROLTYPE_MUTE, "<MUTE>"},
    {MIXERCONTROL_CONTROLTYPE_MONO, "<MONO>"},
    {MIXERCONTROL_CONTROLTYPE_LOUDNESS, "<LOUDNESS>"},
    {MIXERCONTROL_CONTROLTYPE_STEREOENH, "<STEREOENH>"},
    {MIXERCONTROL_CONTROLTYPE_BUTTON, "<BUTTON>"},
    {MIXERCONTROL_CONTROLTYPE_SIGNED, "<SIGNED>"},
    {MIXERCONTROL_CONTROLTYPE_UNSIGNED, "<UNSIGNED>"},
    {MIXERCONTROL_CONTROLTYPE_DECIBELS, "<DECIBELS>"},
    {MIXERCONTROL_CONTROLTYPE_PERCENT, "<PERCENT>"},
    {MIXERCONTROL_CONTROLTYPE_SLIDER, "<SLIDER>"},
    {MIXERCONTROL_CONTROLTYPE_PAN, "<PAN>"},
    {MIXERCONTROL_CONTROLTYPE_QSOUNDPAN, "<QSOUNDPAN>"},
    {MIXERCONTROL_CONTROLTYPE_FADER, "<FADER>"},
    {MIXERCONTROL_CONTROLTYPE_VOLUME, "<VOLUME>"},
    {MIXERCONTROL_CONTROLTYPE_BASS, "<BASS>"},
    {MIXERCONTROL_CONTROLTYPE_TREBLE, "<TREBLE>"},
    {MIXERCONTROL_CONTROLTYPE_EQUALIZER, "<EQUALIZER>"},
    {MIXERCONTROL_CONTROLTYPE_MICROTIME, "<MICROTIME>"},
    {MIXERCONTROL_CONTROLTYPE_MILLITIME, "<MILLITIME>"},
    {MIXERCONTROL_CONTROLTYPE_SINGLESELECT, "<SINGLESELECT>"},
    {MIXERCONTROL_CONTROLTYPE_MUX, "<MUX>"},
    {MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT, "<MULTIPLESELECT>"},
    {MIXERCONTROL_CONTROLTYPE_MIXER, "<MIXER>"},
};

// An unknown code has an empty name; the separators around it stay.
template <std::size_t N>
std::string CodeName(const TCodeName (&Table)[N], DWORD Code) {
  for (const TCodeName& Entry : Table) {
    if (Entry.Code == Code) {
      return Entry.Name;
    }
  }
  return {};
}

// A name field of a mixer record: up to its first zero character.
std::string FieldText(const char* Field, std::size_t Size) {
  return std::string(Field, strnlen(Field, Size));
}

class TReportFile {
 public:
  explicit TReportFile(const std::string& FileName)
      : FStream(FileName, std::ios::out | std::ios::trunc | std::ios::binary) {}

  bool IsOpen() const { return FStream.is_open(); }
  void WriteLine(const std::string& Text) { FStream << Text << "\r\n"; }
  // Closes the file; false when anything could not be written.
  bool Close() {
    FStream.close();
    return !FStream.fail();
  }

 private:
  std::ofstream FStream;
};

// Writes the control lines of the line Line of mixer Mixer. False when the query failed.
bool WriteControls(TReportFile& File, UINT Mixer, const MIXERLINEA& Line,
                   MIXERLINECONTROLSA& Request) {
  if (Line.cControls == 0) {
    return true;
  }
  std::vector<MIXERCONTROLA> Controls(Line.cControls);
  Request.dwLineID = Line.dwLineID;
  Request.cControls = Line.cControls;
  Request.pamxctrl = Controls.data();
  if (mixerGetLineControlsA(Mixer, &Request, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) {
    return false;
  }
  for (const MIXERCONTROLA& Control : Controls) {
    File.WriteLine("   " + ControlText(Control));
  }
  return true;
}

// Writes the lines of every device; false when a query failed.
bool WriteDevices(TReportFile& File) {
  MIXERLINEA Line{};
  Line.cbStruct = sizeof(MIXERLINEA);
  MIXERLINECONTROLSA Request{};
  Request.cbStruct = MIXERLINECONTROLSA_SIZE;
  Request.cbmxctrl = sizeof(MIXERCONTROLA);

  const UINT DeviceCount = mixerGetNumDevs();
  for (UINT d = 0; d < DeviceCount; ++d) {
    MIXERCAPSA Caps{};
    if (mixerGetDevCapsA(d, &Caps, sizeof(MIXERCAPSA)) != MMSYSERR_NOERROR) {
      return false;
    }
    File.WriteLine("Device " + std::to_string(d) + ", " +
                   FieldText(Caps.szPname, sizeof(Caps.szPname)));
    for (DWORD i = 0; i < Caps.cDestinations; ++i) {
      Line.dwDestination = i;
      if (mixerGetLineInfoA(d, &Line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) {
        return false;
      }
      File.WriteLine(" Destination " + std::to_string(i) + ", " + LineText(Line));
      if (!WriteControls(File, d, Line, Request)) {
        return false;
      }
      // Taken first: the source queries overwrite the line record.
      const DWORD SourceCount = Line.cConnections;
      for (DWORD j = 0; j < SourceCount; ++j) {
        Line.dwDestination = i;
        Line.dwSource = j;
        if (mixerGetLineInfoA(d, &Line, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) {
          return false;
        }
        File.WriteLine("  Source " + std::to_string(j) + ", " + LineText(Line));
        if (!WriteControls(File, d, Line, Request)) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string in a
// Release build.
std::string LineText(const MIXERLINEA& Line) {
  std::string Text = "\"";
  Text += FieldText(Line.szName, sizeof(Line.szName));
  return Text + "\": " + CodeName(TargetTypeNames, Line.Target.dwType) + " " +
         CodeName(ComponentTypeNames, Line.dwComponentType) +
         " Ch: " + std::to_string(Line.cChannels);
}

std::string ControlText(const MIXERCONTROLA& Control) {
  std::string Text = "\"";
  Text += FieldText(Control.szName, sizeof(Control.szName));
  return Text + "\" " + CodeName(ControlTypeNames, Control.dwControlType);
}

bool WriteMixerReport(const std::string& FileName) {
  TReportFile File(FileName);
  if (!File.IsOpen()) {
    return true;
  }
  if (mixerGetNumDevs() == 0) {
    File.WriteLine("No sound device found.");
    return File.Close();
  }
  File.WriteLine("--- Data mask ---");
  File.WriteLine("- Line type ID, \"Name\": [Target Type] <Component Type> Channels");
  File.WriteLine("-  \"Control Name\" <Control Type>");
  File.WriteLine("-----------------");
  if (WriteDevices(File)) {
    File.WriteLine("------ End ------");
  }
  return File.Close();
}
