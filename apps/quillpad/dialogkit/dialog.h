#pragma once
// The dialog shape of the design on a QDialog: controls built from a template, data exchange,
// the start, OK, Cancel and close commands as overridable operations, window timers by number.
//
// Enter on a focused push button presses it; Enter anywhere else runs OnOK and Esc runs
// OnCancel, as the design's dialog manager does. Neither runs OnClose, which only the close
// command of the window (or SendClose) reaches.
#include <QDialog>

#include <functional>
#include <map>
#include <optional>

#include "dialogkit/control_table.h"

class QKeyEvent;

namespace dialogkit {

class DataExchange;

class Dialog : public QDialog {
 public:
  Dialog(const DialogTemplate& resource, QWidget* parent);

  // Builds the controls and runs OnInitDialog; a modeless dialog is then shown by its owner.
  void Create();
  // Create, then a modal run until the dialog ends; returns the end code.
  int DoModal();

  // Exchanges every field of DoDataExchange; false when taking values stopped at a field.
  bool UpdateData(bool saveAndValidate = true);
  // Ends a modal run or hides a modeless dialog; the window and its controls stay.
  void EndDialog(int result);
  // Sends the close command and returns when the dialog has handled it.
  void SendClose();

  // Puts the window's frame (its title bar and border, which the window manager adds) with its
  // upper-left corner at a screen position, also when the window has no frame yet.
  void MoveFrameTo(const QPoint& corner);
  // Puts the frame where a saved position says, unless its title bar would be on no screen
  // there: then onto the nearest screen, whole where it fits. A frame the window manager has not
  // made yet is judged by the window's size and a title bar of the style's height; a frame that
  // was moved is put whole onto its screen by its real size once the window shows with it.
  void RestoreFramePosition(const QPoint& saved);

  // The control of a number, or null.
  QWidget* Item(int id) const;
  template <class T>
  T* ItemAs(int id) const {
    return dynamic_cast<T*>(Item(id));
  }
  QString ItemText(int id) const;
  void SetItemText(int id, const QString& text);

  // Window timers by the design's numbers: a timer set again is restarted with the new period.
  void SetTimer(int id, int periodMs);
  void KillTimer(int id);
  bool HasTimer(int id) const { return timers_.count(id) != 0; }

 protected:
  // Connects the controls' notifications to the handlers, once the controls exist.
  virtual void ConnectMessageMap();
  virtual void DoDataExchange(DataExchange& dx);
  // The framework's start: binds the controls and gives them the members' values.
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Default close handling: the Cancel command.
  virtual void OnClose();
  virtual void OnTimer(int id);

  // Runs handler on every click of the button (or check box) of that number.
  void OnClicked(int id, std::function<void()> handler);

  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const DialogTemplate& resource_;
  bool created_ = false;
  std::map<int, QWidget*> controls_;
  std::map<int, int> timers_;  // design number -> Qt timer id
  // A frame moved onto a screen by its estimated size, to stand whole on it by its real size
  // once the window shows with its frame at this corner. A window manager that puts the frame
  // elsewhere by rules of its own has the last word.
  std::optional<QPoint> settleTarget_;
};

}  // namespace dialogkit
