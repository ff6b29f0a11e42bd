// Program entry: answers --help and --version, refuses a start without a display, builds
// the driver table, creates the main window, shows the simulated card's panel beside it
// when that card is in the table, and runs the message loop until the window closes.
// SIGINT and SIGTERM close the window as its close button does.
#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <iostream>

#include "app/uBuildInfo.h"
#include "app/uCommandLine.h"
#include "app/uDisplay.h"
#include "app/uSignalClose.h"
#include "app/uStartUp.h"
#include "app/uTarnel.h"

int main(int argc, char* argv[]) {
  const TCommandLine CommandLine = ParseCommandLine(argc, argv);
  if (const std::optional<int> Exit = AnswerCommandLine(CommandLine, std::cout, std::cerr)) {
    return *Exit;
  }
  if (!HasUsableDisplay(ProgramDisplayEnvironment(CommandLine))) {
    std::cerr << NoDisplayText << '\n';
    return 1;
  }

  QApplication Application(argc, argv);
  // Wayland compositors and the desktop's task lists find the menu entry by this name.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(DesktopId.data(), DesktopId.size()));
  InstallProgramDrivers();

  TfmLCR fmLCR;
  const TSignalClose CloseOnSignal([&fmLCR] { fmLCR.close(); });
  std::unique_ptr<QWidget> Panel = CreateSimCardPanel();

  if (QScreen* Screen = Application.primaryScreen()) {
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
