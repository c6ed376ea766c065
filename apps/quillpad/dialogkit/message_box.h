#pragma once
// Message boxes with one OK button, captioned with the program's name, text shown as plain text.
#include <QString>

class QWidget;

namespace dialogkit {

enum class BoxIcon { None, Information, Warning };

// Shows the box modally over parent and returns when the user has answered it.
void MessageBox(QWidget* parent, const QString& text, BoxIcon icon = BoxIcon::None);

}  // namespace dialogkit
