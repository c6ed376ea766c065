// Quillpad: the bench program for RX4070 modules.
#include <QApplication>
#include <QStyle>

#include "lumo_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("quillpad");
  QApplication::setWindowIcon(application.style()->standardIcon(QStyle::SP_ComputerIcon));
  // The program ends when the connection dialog ends, not when some window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  theApp.InitInstance();
  return 0;
}
