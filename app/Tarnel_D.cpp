// Program entry: "tarnel" builds the driver table, creates the main window, shows the
// simulated card's panel beside it when that card is in the table, and runs the message
// loop until the window closes; SIGINT and SIGTERM close the window as its close button
// does. "tarnel devices" and "tarnel measure" run without a window (uMeasure.h).
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/uMeasure.h"
#include "app/uSignalClose.h"
#include "app/uStartUp.h"
#include "app/uTarnel.h"

namespace {

int RunWindow(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  InstallProgramDrivers();

  TfmLCR fmLCR;
  const TSignalClose CloseOnSignal([&fmLCR] { fmLCR.close(); });
  std::unique_ptr<QWidget> Panel = CreateSimCardPanel();

  // Centred, unless the settings file keeps the place where the user left it.
  QScreen* Screen = Application.primaryScreen();
  if (Screen && !fmLCR.HasSavedGeometry()) {
    const QRect Area = Screen->availableGeometry();
    const int Width = fmLCR.width() + (Panel ? Panel->sizeHint().width() + 8 : 0);
    fmLCR.move(Area.x() + std::max(0, (Area.width() - Width) / 2),
               Area.y() + std::max(0, (Area.height() - fmLCR.height()) / 2));
  }
  fmLCR.show();
  if (Panel) {
    Panel->move(fmLCR.frameGeometry().right() + 8, fmLCR.frameGeometry().top());
    Panel->show();
  }
  // The program ends with the main window, whether the panel is still open or not.
  Application.setQuitOnLastWindowClosed(false);
  QObject::connect(&fmLCR, &TfmLCR::Closed, &Application, &QCoreApplication::quit);
  return Application.exec();
}

int RunCommand(int argc, char* argv[]) {
  const std::string Command = argv[1];
  const std::vector<std::string> Args(argv + 2, argv + argc);
  TMeasureOptions Options;
  if (Command == "measure") {
    std::string Error;
    if (!ParseMeasureOptions(Args, Options, Error)) {
      std::cerr << "tarnel measure: " << Error << "\nusage:\n" << MeasureUsage();
      return 2;
    }
  } else if (!Args.empty()) {
    std::cerr << "tarnel devices: takes no arguments\n";
    return 2;
  }
  QCoreApplication Application(argc, argv);
  InstallProgramDrivers();
  if (Command == "devices") return RunDevices(std::cout);
  Options.SettingsFile =
      QDir(QCoreApplication::applicationDirPath()).filePath("tarnel.ini").toStdString();
  return RunMeasure(Options, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && (std::strcmp(argv[1], "measure") == 0 || std::strcmp(argv[1], "devices") == 0)) {
    return RunCommand(argc, argv);
  }
  return RunWindow(argc, argv);
}
