// The base-directory rules and the move of a settings file from the program's folder.
#include "app/uFileLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdlib>

namespace {

// $Variable when it is an absolute path, else HOME/Fallback.
QString BaseDirectory(const char* Variable, const char* Fallback) {
  const char* Value = std::getenv(Variable);
  if (Value && Value[0] == '/') return QString::fromLocal8Bit(Value);
  return QDir::home().filePath(Fallback);
}

bool MakeFolderOf(const std::string& File, std::vector<std::string>& Problems) {
  const QString Folder = QFileInfo(QString::fromStdString(File)).absolutePath();
  if (QDir().mkpath(Folder)) return true;
  Problems.push_back("The folder " + Folder.toStdString() + " cannot be made.");
  return false;
}

}  // namespace

TFileLocations FileLocations(const std::string& ConfigDir) {
  if (!ConfigDir.empty()) {
    const QDir Dir(QString::fromStdString(ConfigDir));
    return {Dir.filePath("tarnel.ini").toStdString(), Dir.filePath("tarnel.txt").toStdString(),
            Dir.path().toStdString()};
  }
  const QDir Config(BaseDirectory("XDG_CONFIG_HOME", ".config"));
  const QDir State(BaseDirectory("XDG_STATE_HOME", ".local/state"));
  const QDir Data(BaseDirectory("XDG_DATA_HOME", ".local/share"));
  return {Config.filePath("tarnel/tarnel.ini").toStdString(),
          State.filePath("tarnel/tarnel.txt").toStdString(), Data.filePath("tarnel").toStdString()};
}

std::vector<std::string> PrepareFileLocations(const TFileLocations& Locations,
                                              const std::string& LegacyDir) {
  std::vector<std::string> Problems;
  const bool SettingsFolder = MakeFolderOf(Locations.SettingsFile, Problems);
  MakeFolderOf(Locations.ReportFile, Problems);
  const QString Settings = QString::fromStdString(Locations.SettingsFile);
  if (!SettingsFolder || LegacyDir.empty() || QFileInfo::exists(Settings)) return Problems;
  const QString Legacy = QDir(QString::fromStdString(LegacyDir)).filePath("tarnel.ini");
  if (!QFileInfo(Legacy).isFile()) return Problems;
  if (!QFile::copy(Legacy, Settings)) {
    Problems.push_back("The settings file " + Legacy.toStdString() + " cannot be copied to " +
                       Locations.SettingsFile + ".");
    return Problems;
  }
  // The copy is the user's own file from now on, even if the old one was read-only.
  QFile::setPermissions(Settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ReadOther);
  return Problems;
}

std::string SettingsWriteProblem(const std::string& SettingsFile) {
  const QFileInfo File(QString::fromStdString(SettingsFile));
  if (File.exists()) {
    if (!File.isFile()) return SettingsFile + " is not a regular file.";
    if (!File.isWritable()) return SettingsFile + " is read-only.";
    return {};
  }
  const QFileInfo Folder(File.absolutePath());
  if (!Folder.isDir() || !Folder.isWritable()) {
    return "The folder " + Folder.absoluteFilePath().toStdString() + " is not writable.";
  }
  return {};
}
