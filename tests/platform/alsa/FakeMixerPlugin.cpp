// A test-only ALSA control plugin (ctl type "tarnel_fake") that presents the mixer of a
// typical card, so that the mixer mapping can be tested without sound hardware:
//   layout "ac97": Master, PCM, Line, Mic and Aux playback volumes and switches, Capture
//     volume and switch, and the enumerated "Capture Source" that the simple mixer turns
//     into exclusive capture switches;
//   layout "hda": Master volume and switch, PCM volume, Capture volume and switch, and an
//     enumerated "Input Source";
//   layout "mono": as "hda" without the source, its Capture volume one value for both
//     channels; layout "nocapvol": the same without any Capture volume.
// The values live in the file named by "state", so that amixer in another process changes
// them; every open handle watches the file and raises an event for each element that
// another process changed. Like a card, it does not echo a change to the handle that made
// it.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TFakeElement {
  const char* Name;
  int Type;  // SND_CTL_ELEM_TYPE_INTEGER, _BOOLEAN or _ENUMERATED
  unsigned Channels;
  long Minimum;
  long Maximum;
  std::vector<const char*> Items;
  std::vector<long> Initial;
};

struct TFakeLayout {
  const char* Id;
  const char* CardName;
  std::vector<TFakeElement> Elements;
};

constexpr int Integer = SND_CTL_ELEM_TYPE_INTEGER;
constexpr int Boolean = SND_CTL_ELEM_TYPE_BOOLEAN;
constexpr int Enumerated = SND_CTL_ELEM_TYPE_ENUMERATED;

const std::vector<TFakeLayout>& Layouts() {
  static const std::vector<TFakeLayout> Instance = {
      {"ac97",
       "Tarnel AC97",
       {{"Master Playback Switch", Boolean, 1, 0, 1, {}, {1}},
        {"Master Playback Volume", Integer, 2, 0, 31, {}, {24, 24}},
        {"PCM Playback Switch", Boolean, 1, 0, 1, {}, {1}},
        {"PCM Playback Volume", Integer, 2, 0, 31, {}, {20, 20}},
        {"Line Playback Switch", Boolean, 1, 0, 1, {}, {0}},
        {"Line Playback Volume", Integer, 2, 0, 31, {}, {16, 16}},
        {"Mic Playback Switch", Boolean, 1, 0, 1, {}, {0}},
        {"Mic Playback Volume", Integer, 1, 0, 31, {}, {8}},
        {"Aux Playback Switch", Boolean, 1, 0, 1, {}, {1}},
        {"Aux Playback Volume", Integer, 2, 0, 31, {}, {8, 8}},
        {"Capture Switch", Boolean, 1, 0, 1, {}, {0}},
        {"Capture Volume", Integer, 2, 0, 15, {}, {10, 10}},
        {"Capture Source", Enumerated, 2, 0, 4, {"Mic", "CD", "Line", "Aux", "Mix"}, {0, 0}}}},
      {"hda",
       "Tarnel HDA",
       {{"Master Playback Switch", Boolean, 2, 0, 1, {}, {1, 1}},
        {"Master Playback Volume", Integer, 2, 0, 87, {}, {60, 60}},
        {"PCM Playback Volume", Integer, 2, 0, 255, {}, {255, 255}},
        {"Capture Switch", Boolean, 2, 0, 1, {}, {0, 0}},
        {"Capture Volume", Integer, 2, 0, 63, {}, {40, 40}},
        {"Input Source", Enumerated, 1, 0, 2, {"Mic", "Front Mic", "Line"}, {0}}}},
      {"mono",
       "Tarnel Mono",
       {{"Master Playback Switch", Boolean, 2, 0, 1, {}, {1, 1}},
        {"Master Playback Volume", Integer, 2, 0, 87, {}, {60, 60}},
        {"Capture Switch", Boolean, 2, 0, 1, {}, {1, 1}},
        {"Capture Volume", Integer, 1, 0, 63, {}, {40}}}},
      {"nocapvol",
       "Tarnel No Capture Volume",
       {{"Master Playback Switch", Boolean, 2, 0, 1, {}, {1, 1}},
        {"Master Playback Volume", Integer, 2, 0, 87, {}, {60, 60}},
        {"Capture Switch", Boolean, 2, 0, 1, {}, {1, 1}}}},
  };
  return Instance;
}

struct TFake {
  snd_ctl_ext_t Ext{};
  const TFakeLayout* Layout = nullptr;
  std::string Path;
  std::string FileName;
  std::vector<std::vector<long>> Values;
  std::deque<size_t> Pending;
  int Watch = -1;

  const TFakeElement& Element(snd_ctl_ext_key_t Key) const { return Layout->Elements[Key]; }

  // The file's values; missing or malformed entries keep what is known.
  std::vector<std::vector<long>> Read() const {
    std::vector<std::vector<long>> Found = Values;
    std::ifstream File(Path);
    std::string Line;
    while (std::getline(File, Line)) {
      const size_t Equals = Line.find('=');
      if (Equals == std::string::npos) continue;
      const std::string Name = Line.substr(0, Equals);
      for (size_t Index = 0; Index < Layout->Elements.size(); ++Index) {
        if (Name != Layout->Elements[Index].Name) continue;
        std::istringstream Numbers(Line.substr(Equals + 1));
        std::vector<long> Read;
        long Value;
        while (Numbers >> Value) Read.push_back(Value);
        if (Read.size() == Found[Index].size()) Found[Index] = Read;
      }
    }
    return Found;
  }

  // Written whole and renamed into place, so that a reader never sees half a file.
  void Write() const {
    const std::string Temporary = Path + ".tmp" + std::to_string(getpid());
    {
      std::ofstream File(Temporary, std::ios::trunc);
      for (size_t Index = 0; Index < Values.size(); ++Index) {
        File << Layout->Elements[Index].Name << '=';
        for (long Value : Values[Index]) File << Value << ' ';
        File << '\n';
      }
    }
    std::rename(Temporary.c_str(), Path.c_str());
  }

  // What changed in the file since it was last read becomes pending events.
  void Refresh() {
    char Buffer[4096];
    while (read(Watch, Buffer, sizeof Buffer) > 0) {
    }
    const auto Now = Read();
    for (size_t Index = 0; Index < Now.size(); ++Index)
      if (Now[Index] != Values[Index]) Pending.push_back(Index);
    Values = Now;
  }
};

TFake* Of(snd_ctl_ext_t* Ext) {
  return static_cast<TFake*>(Ext->private_data);
}

void Close(snd_ctl_ext_t* Ext) {
  TFake* Fake = Of(Ext);
  if (Fake->Watch >= 0) close(Fake->Watch);
  delete Fake;
}

int Count(snd_ctl_ext_t* Ext) {
  return static_cast<int>(Of(Ext)->Layout->Elements.size());
}

int List(snd_ctl_ext_t* Ext, unsigned Offset, snd_ctl_elem_id_t* Id) {
  snd_ctl_elem_id_set_interface(Id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(Id, Of(Ext)->Layout->Elements[Offset].Name);
  return 0;
}

snd_ctl_ext_key_t Find(snd_ctl_ext_t* Ext, const snd_ctl_elem_id_t* Id) {
  const auto& Elements = Of(Ext)->Layout->Elements;
  const char* Name = snd_ctl_elem_id_get_name(Id);
  for (size_t Index = 0; Index < Elements.size(); ++Index)
    if (std::strcmp(Name, Elements[Index].Name) == 0) return Index;
  const unsigned Number = snd_ctl_elem_id_get_numid(Id);
  if (Number > 0 && Number <= Elements.size()) return Number - 1;
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

int Attribute(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, int* Type, unsigned* Access,
              unsigned* Channels) {
  const TFakeElement& E = Of(Ext)->Element(Key);
  *Type = E.Type;
  *Access = SND_CTL_EXT_ACCESS_READWRITE;
  *Channels = E.Channels;
  return 0;
}

int IntegerInfo(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Minimum, long* Maximum,
                long* Step) {
  const TFakeElement& E = Of(Ext)->Element(Key);
  *Minimum = E.Minimum;
  *Maximum = E.Maximum;
  *Step = 1;
  return 0;
}

int EnumInfo(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned* Items) {
  *Items = static_cast<unsigned>(Of(Ext)->Element(Key).Items.size());
  return 0;
}

int EnumName(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned Item, char* Name, size_t Size) {
  const auto& Items = Of(Ext)->Element(Key).Items;
  if (Item >= Items.size()) return -EINVAL;
  std::snprintf(Name, Size, "%s", Items[Item]);
  return 0;
}

template <typename TValue>
int ReadValues(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, TValue* Out) {
  const auto& Values = Of(Ext)->Values[Key];
  for (size_t Channel = 0; Channel < Values.size(); ++Channel)
    Out[Channel] = static_cast<TValue>(Values[Channel]);
  return 0;
}

template <typename TValue>
int WriteValues(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, TValue* In) {
  TFake* Fake = Of(Ext);
  const TFakeElement& E = Fake->Element(Key);
  // Another process may have changed the file: start from what it holds now.
  Fake->Refresh();
  auto& Values = Fake->Values[Key];
  bool Changed = false;
  for (size_t Channel = 0; Channel < Values.size(); ++Channel) {
    const long Value = static_cast<long>(In[Channel]);
    if (Value < E.Minimum || Value > E.Maximum) return -EINVAL;
    Changed = Changed || Values[Channel] != Value;
    Values[Channel] = Value;
  }
  if (Changed) Fake->Write();
  return Changed ? 1 : 0;
}

int ReadInteger(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Value) {
  return ReadValues(Ext, Key, Value);
}
int WriteInteger(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, long* Value) {
  return WriteValues(Ext, Key, Value);
}
int ReadEnumerated(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned* Items) {
  return ReadValues(Ext, Key, Items);
}
int WriteEnumerated(snd_ctl_ext_t* Ext, snd_ctl_ext_key_t Key, unsigned* Items) {
  return WriteValues(Ext, Key, Items);
}

void Subscribe(snd_ctl_ext_t*, int) {}

int ReadEvent(snd_ctl_ext_t* Ext, snd_ctl_elem_id_t* Id, unsigned* Mask) {
  TFake* Fake = Of(Ext);
  if (Fake->Pending.empty()) Fake->Refresh();
  if (Fake->Pending.empty()) return -EAGAIN;
  const size_t Index = Fake->Pending.front();
  Fake->Pending.pop_front();
  snd_ctl_elem_id_clear(Id);
  snd_ctl_elem_id_set_interface(Id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(Id, Fake->Layout->Elements[Index].Name);
  snd_ctl_elem_id_set_numid(Id, static_cast<unsigned>(Index + 1));
  *Mask = SND_CTL_EVENT_MASK_VALUE;
  return 1;
}

const snd_ctl_ext_callback_t PluginCallbacks = [] {
  snd_ctl_ext_callback_t Callbacks{};
  Callbacks.close = Close;
  Callbacks.elem_count = Count;
  Callbacks.elem_list = List;
  Callbacks.find_elem = Find;
  Callbacks.get_attribute = Attribute;
  Callbacks.get_integer_info = IntegerInfo;
  Callbacks.get_enumerated_info = EnumInfo;
  Callbacks.get_enumerated_name = EnumName;
  Callbacks.read_integer = ReadInteger;
  Callbacks.read_enumerated = ReadEnumerated;
  Callbacks.write_integer = WriteInteger;
  Callbacks.write_enumerated = WriteEnumerated;
  Callbacks.subscribe_events = Subscribe;
  Callbacks.read_event = ReadEvent;
  return Callbacks;
}();

}  // namespace

extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(tarnel_fake) {
  (void)root;
  const char* LayoutId = nullptr;
  const char* State = nullptr;
  snd_config_iterator_t Item;
  snd_config_iterator_t Next;
  snd_config_for_each(Item, Next, conf) {
    snd_config_t* Node = snd_config_iterator_entry(Item);
    const char* Key = nullptr;
    if (snd_config_get_id(Node, &Key) < 0) continue;
    if (std::strcmp(Key, "comment") == 0 || std::strcmp(Key, "type") == 0 ||
        std::strcmp(Key, "hint") == 0)
      continue;
    if (std::strcmp(Key, "layout") == 0 && snd_config_get_string(Node, &LayoutId) == 0) continue;
    if (std::strcmp(Key, "state") == 0 && snd_config_get_string(Node, &State) == 0) continue;
    SNDERR("Unknown field %s", Key);
    return -EINVAL;
  }
  if (LayoutId == nullptr || State == nullptr) {
    SNDERR("layout and state are required");
    return -EINVAL;
  }
  const TFakeLayout* Layout = nullptr;
  for (const auto& Candidate : Layouts())
    if (std::strcmp(Candidate.Id, LayoutId) == 0) Layout = &Candidate;
  if (Layout == nullptr) {
    SNDERR("Unknown layout %s", LayoutId);
    return -EINVAL;
  }

  auto* Fake = new TFake;
  Fake->Layout = Layout;
  Fake->Path = State;
  for (const auto& E : Layout->Elements) Fake->Values.push_back(E.Initial);
  if (access(State, F_OK) != 0) Fake->Write();
  Fake->Values = Fake->Read();
  const std::string Path = Fake->Path;
  const size_t Slash = Path.rfind('/');
  const std::string Directory = Slash == std::string::npos ? "." : Path.substr(0, Slash);
  Fake->Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Fake->Watch < 0 ||
      inotify_add_watch(Fake->Watch, Directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    if (Fake->Watch >= 0) close(Fake->Watch);
    delete Fake;
    return -errno;
  }

  snd_ctl_ext_t& Ext = Fake->Ext;
  Ext.version = SND_CTL_EXT_VERSION;
  Ext.card_idx = 0;
  std::snprintf(Ext.id, sizeof Ext.id, "%s", Layout->Id);
  std::snprintf(Ext.driver, sizeof Ext.driver, "tarnel_fake");
  std::snprintf(Ext.name, sizeof Ext.name, "%s", Layout->CardName);
  std::snprintf(Ext.longname, sizeof Ext.longname, "%s (test mixer)", Layout->CardName);
  std::snprintf(Ext.mixername, sizeof Ext.mixername, "%s", Layout->CardName);
  Ext.poll_fd = Fake->Watch;
  Ext.callback = &PluginCallbacks;
  Ext.private_data = Fake;
  const int Error = snd_ctl_ext_create(&Ext, name, mode);
  if (Error < 0) {
    close(Fake->Watch);
    delete Fake;
    return Error;
  }
  *handlep = Ext.handle;
  return 0;
}

SND_CTL_PLUGIN_SYMBOL(tarnel_fake)

}  // extern "C"
