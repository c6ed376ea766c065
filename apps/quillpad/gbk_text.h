#pragma once
// The identity texts a module keeps (serial number, label) are bytes in code page 936, as
// modules set up from the original bench program hold them; the dialogs show UTF-8.
#include <QByteArray>
#include <QString>

// A character that code page 936 cannot hold becomes '?'.
QByteArray ToCodePage936(const QString& text);
// Bytes that are no code page 936 text become U+FFFD, one per byte.
QString FromCodePage936(const QByteArray& bytes);
