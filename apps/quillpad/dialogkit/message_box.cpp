/*
 * Maps the three icon choices onto Qt's icons, any other value to none, and runs a modal box
 * captioned with the application name.
 */
#include "dialogkit/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace dialogkit {

void MessageBox(QWidget* parent, const QString& text, BoxIcon icon) {
  const QMessageBox::Icon shown = icon == BoxIcon::Warning       ? QMessageBox::Warning
                                  : icon == BoxIcon::Information ? QMessageBox::Information
                                                                 : QMessageBox::NoIcon;
  QMessageBox box(shown, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
  // Plain text, so a message with angle brackets shows as typed rather than as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace dialogkit
