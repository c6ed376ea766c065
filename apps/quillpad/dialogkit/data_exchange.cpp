/*
 * Moves values between a dialog's controls and its members, in the one direction fixed when a
 * DataExchange is made. Each field call records its number in lastId_, so that a following range
 * check refuses that field; once a call has failed, every later call returns at once. ParseInt and
 * ParseUInt share ParseDecimal and narrow its result to their type. RefuseField focuses and
 * selects the field before the warning box.
 */
#include "dialogkit/data_exchange.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdint>

#include "dialogkit/dialog.h"
#include "dialogkit/message_box.h"

namespace dialogkit {
namespace {

// The framework's own messages, in the wording of its Chinese edition.
const char kParseInt[] = "请输入一个整数。";
const char kParseUInt[] = "请输入一个正整数。";
const char kRange[] = "请输入一个介于 %1 和 %2 之间的整数。";

// A control of none of these types yields an empty string, which the number parsers then refuse.
QString WindowText(QWidget* control) {
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) return edit->text();
  if (auto* combo = dynamic_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* button = dynamic_cast<QAbstractButton*>(control)) return button->text();
  if (auto* label = dynamic_cast<QLabel*>(control)) return label->text();
  return QString();
}

void SetWindowText(QWidget* control, const QString& text) {
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (auto* combo = dynamic_cast<QComboBox*>(control)) {
    for (int i = 0; i < combo->count(); ++i) {
      // An empty text is a prefix of every item, so it selects item 0 whenever the list has items.
      if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
        combo->setCurrentIndex(i);
        return;
      }
    }
    // A drop list with no matching item keeps its current selection.
    if (combo->isEditable()) combo->setEditText(text);
  } else if (auto* button = dynamic_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else if (auto* label = dynamic_cast<QLabel*>(control)) {
    label->setText(text);
  }
}

// Optional sign (when allowed) and decimal digits, blanks around them.
bool ParseDecimal(const QString& text, bool allowMinus, bool& negative, std::uint64_t& magnitude) {
  const QString trimmed = text.trimmed();
  int i = 0;
  negative = false;
  // A minus sign where none is allowed stays unread and fails the digit loop below.
  if (i < trimmed.size() && (trimmed[i] == u'+' || (allowMinus && trimmed[i] == u'-'))) {
    negative = trimmed[i++] == u'-';
  }
  // Empty text, blanks only, or a lone sign all fail here.
  if (i == trimmed.size()) return false;
  magnitude = 0;
  for (; i < trimmed.size(); ++i) {
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(trimmed[i].unicode() - u'0');
    // The check after each digit keeps the next step within 64 bits: at most 0xFFFFFFFF * 10 + 9.
    // For example, "4294967296" is refused at its last digit.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  return true;
}

}  // namespace

bool ParseInt(const QString& text, int& value) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!ParseDecimal(text, true, negative, magnitude)) return false;
  // The negative limit is one larger, so "-2147483648" is accepted and "2147483648" is refused.
  // The value is negated as a 64-bit number before it is narrowed to int.
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
  value = static_cast<int>(negative ? -signedMagnitude : signedMagnitude);
  return true;
}

bool ParseUInt(const QString& text, unsigned& value) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!ParseDecimal(text, false, negative, magnitude)) return false;
  // ParseDecimal has already capped the magnitude at 0xFFFFFFFF.
  value = static_cast<unsigned>(magnitude);
  return true;
}

DataExchange::DataExchange(Dialog& dialog, bool save) : dialog_(dialog), save_(save) {}

QWidget* DataExchange::Control(int id) const { return dialog_.Item(id); }

QString RangeMessage(long long low, long long high) { return QString::fromUtf8(kRange).arg(low).arg(high); }

void RefuseField(Dialog& dialog, int id, const QString& message) {
  // The field is focused and selected first, so that it shows so beside the message, and the
  // focus comes back to it when the message is answered.
  if (QWidget* control = dialog.Item(id)) {
    control->setFocus();
    if (auto* edit = dynamic_cast<QLineEdit*>(control)) edit->selectAll();
    if (auto* combo = dynamic_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit() != nullptr) {
      combo->lineEdit()->selectAll();
    }
  }
  MessageBox(&dialog, message, BoxIcon::Warning);
}

void DataExchange::Fail(const QString& message) {
  RefuseField(dialog_, lastId_, message);
  failed_ = true;
}

void DataExchange::Text(int id, QString& value) {
  if (failed_) return;
  // The number is recorded before the control is looked up, so a later range check refuses this
  // field even when no control has it.
  lastId_ = id;
  QWidget* control = Control(id);
  if (!control) return;
  if (save_) {
    value = WindowText(control);
  } else {
    SetWindowText(control, value);
  }
}

template <class T>
void DataExchange::Number(int id, T& value, bool (*parse)(const QString&, T&),
                          const char* message) {
  if (failed_) return;
  lastId_ = id;
  QWidget* control = Control(id);
  if (!control) return;
  if (!save_) {
    SetWindowText(control, QString::number(value));
  } else if (!parse(WindowText(control), value)) {
    Fail(QString::fromUtf8(message));
  }
}

void DataExchange::Int(int id, int& value) { Number(id, value, ParseInt, kParseInt); }

void DataExchange::UInt(int id, unsigned& value) { Number(id, value, ParseUInt, kParseUInt); }

void DataExchange::MinMaxInt(const int& value, int low, int high) {
  if (failed_ || !save_) return;
  // When loading values, the checks return above without acting.
  if (value < low || value > high) Fail(RangeMessage(low, high));
}

void DataExchange::MinMaxUInt(const unsigned& value, unsigned low, unsigned high) {
  if (failed_ || !save_) return;
  if (value < low || value > high) Fail(RangeMessage(low, high));
}

void DataExchange::ComboIndex(int id, int& index) {
  if (failed_) return;
  lastId_ = id;
  auto* combo = dynamic_cast<QComboBox*>(Control(id));
  if (!combo) return;
  if (save_) {
    // This is -1 when nothing is selected.
    index = combo->currentIndex();
  } else {
    combo->setCurrentIndex(index);
  }
}

}  // namespace dialogkit
