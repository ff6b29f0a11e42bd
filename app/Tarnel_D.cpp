// Program entry: builds the driver table, creates the main window, shows the simulated
// card's panel beside it when that card is in the table, and runs the message loop until
// the window closes. SIGINT and SIGTERM close the window as its close button does.
#include <QApplication>
#include <QScreen>
#include <algorithm>

#include "app/uSignalClose.h"
#include "app/uStartUp.h"
#include "app/uTarnel.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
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
