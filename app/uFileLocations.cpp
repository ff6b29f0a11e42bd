// The base-directory rules and the move of a settings file from the program's folder.
#include "app/uFileLocations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>

namespace {

// Paths are the bytes that the environment and the command line give, whatever their
// encoding: a folder whose name is not UTF-8 is still that folder.
std::string Joined(std::string Folder, const std::string& Name) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

// $Variable when it is an absolute path, else HOME/Fallback.
std::string BaseDirectory(const char* Variable, const char* Fallback) {
  const char* Value = std::getenv(Variable);
  if (Value && Value[0] == '/') return Value;
  const char* Home = std::getenv("HOME");
  return Joined(Home && Home[0] == '/' ? std::string(Home) : QDir::homePath().toStdString(),
                Fallback);
}

bool MakeFolderOf(const std::string& File, std::vector<std::string>& Problems) {
  const std::filesystem::path Folder = std::filesystem::absolute(File).parent_path();
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (std::filesystem::is_directory(Folder)) return true;
  Problems.push_back("The folder " + Folder.string() + " cannot be made.");
  return false;
}

}  // namespace

TFileLocations FileLocations(const std::string& ConfigDir) {
  if (!ConfigDir.empty()) {
    std::string Dir = ConfigDir;
    while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
    return {Joined(Dir, "tarnel.ini"), Joined(Dir, "tarnel.txt"), Dir};
  }
  return {Joined(BaseDirectory("XDG_CONFIG_HOME", ".config"), "tarnel/tarnel.ini"),
          Joined(BaseDirectory("XDG_STATE_HOME", ".local/state"), "tarnel/tarnel.txt"),
          Joined(BaseDirectory("XDG_DATA_HOME", ".local/share"), "tarnel")};
}

std::vector<std::string> PrepareFileLocations(const TFileLocations& Locations,
                                              const std::string& LegacyDir) {
  std::vector<std::string> Problems;
  const bool SettingsFolder = MakeFolderOf(Locations.SettingsFile, Problems);
  MakeFolderOf(Locations.ReportFile, Problems);
  std::error_code Error;
  const std::filesystem::path Settings = Locations.SettingsFile;
  if (!SettingsFolder || LegacyDir.empty() || std::filesystem::exists(Settings, Error) ||
      std::filesystem::is_symlink(Settings, Error)) {
    return Problems;
  }
  const std::filesystem::path Legacy = Joined(LegacyDir, "tarnel.ini");
  if (!std::filesystem::is_regular_file(Legacy, Error)) return Problems;
  if (!std::filesystem::copy_file(Legacy, Settings, Error)) {
    Problems.push_back("The settings file " + Legacy.string() + " cannot be copied to " +
                       Locations.SettingsFile + ".");
    return Problems;
  }
  // The copy is the user's own file from now on, even if the old one was read-only.
  using P = std::filesystem::perms;
  std::filesystem::permissions(
      Settings, P::owner_read | P::owner_write | P::group_read | P::others_read, Error);
  return Problems;
}

std::string SettingsWriteProblem(const std::string& SettingsFile) {
  struct stat File {};
  if (::stat(SettingsFile.c_str(), &File) == 0) {
    if (!S_ISREG(File.st_mode)) return SettingsFile + " is not a regular file.";
    if (::access(SettingsFile.c_str(), W_OK) != 0) return SettingsFile + " is read-only.";
    return {};
  }
  const std::string Folder = std::filesystem::absolute(SettingsFile).parent_path().string();
  struct stat Dir {};
  if (::stat(Folder.c_str(), &Dir) != 0 || !S_ISDIR(Dir.st_mode) ||
      ::access(Folder.c_str(), W_OK) != 0) {
    return "The folder " + Folder + " is not writable.";
  }
  return {};
}
