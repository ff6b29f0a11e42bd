// Program entry: creates the main window and runs the message loop until it closes.
#include <QApplication>

#include "app/uTarnel.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  TfmLCR fmLCR;
  fmLCR.show();
  return Application.exec();
}
