#pragma once
// Dialog data exchange: moves values between a dialog's controls and its members, in either
// direction, field by field in the order the dialog's DoDataExchange lists them. Taking values
// from the controls stops at the first field that does not parse or fails its range check,
// after the framework's message: the later fields keep their members' old values.
#include <QPointer>
#include <QString>
#include <QWidget>

namespace dialogkit {

class Dialog;

class DataExchange {
 public:
  // save true: controls to members, with validation; false: members to controls.
  DataExchange(Dialog& dialog, bool save);

  bool Saving() const { return save_; }
  bool Failed() const { return failed_; }

  // The control's text. Given to a combo box, the text selects the first list item that begins
  // with it (letter case aside), or else stands in the edit field.
  void Text(int id, QString& value);
  // Signed and unsigned decimal numbers.
  void Int(int id, int& value);
  void UInt(int id, unsigned& value);
  // Range checks of the field exchanged last; they act only when values are taken.
  void MinMaxInt(const int& value, int low, int high);
  void MinMaxUInt(const unsigned& value, unsigned low, unsigned high);
  // A combo box's selected item index, -1 for none.
  void ComboIndex(int id, int& index);

  // Binds a member to the control of that number.
  template <class T>
  void Bind(int id, T*& control) {
    if (!failed_) control = Find<T>(id);
  }
  template <class T>
  void Bind(int id, QPointer<T>& control) {
    if (!failed_) control = Find<T>(id);
  }

 private:
  template <class T>
  T* Find(int id) const {
    return dynamic_cast<T*>(Control(id));
  }
  QWidget* Control(int id) const;
  void Fail(const QString& message);
  template <class T>
  void Number(int id, T& value, bool (*parse)(const QString&, T&), const char* message);

  Dialog& dialog_;
  bool save_;
  bool failed_ = false;
  int lastId_ = 0;
};

// Parsing as the exchange does it: blanks around the number allowed, nothing else; false for
// no digits, other characters, or a number outside the type's range.
bool ParseInt(const QString& text, int& value);
bool ParseUInt(const QString& text, unsigned& value);

// The exchange's message for a number outside low..high.
QString RangeMessage(long long low, long long high);

// What the exchange does with a field it refuses: gives the field the focus with its text
// selected, so that the user can type the value again, and shows the message.
void RefuseField(Dialog& dialog, int id, const QString& message);

}  // namespace dialogkit
