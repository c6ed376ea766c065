#include "dialogkit/dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>
#include <QWindow>

#include "dialogkit/data_exchange.h"

namespace dialogkit {

Dialog::Dialog(const DialogTemplate& resource, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      resource_(resource) {}

void Dialog::Create() {
  if (created_) return;
  created_ = true;
  controls_ = BuildControls(*this, resource_);
  ConnectMessageMap();
  OnInitDialog();
}

int Dialog::DoModal() {
  Create();
  return exec();
}

bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return !dx.Failed();
}

void Dialog::EndDialog(int result) { done(result); }

void Dialog::SendClose() {
  QCloseEvent event;
  QCoreApplication::sendEvent(this, &event);
}

void Dialog::MoveFrameTo(const QPoint& corner) {
  // A window not shown yet takes the position for its frame, and its first show neither centres
  // it nor moves it back. A native window that exists already is asked to place its frame there,
  // which the window manager honours when it frames the window, also at 0,0: a plain move would
  // do for a window that has its frame, but one that is shown and not framed yet would take it
  // for its client area and end up a title bar lower and a border to the right. A shown window
  // gets that one request alone, as a window manager may merge two requests into the first
  // one's way.
  if (!isVisible()) move(corner);
  if (QWindow* window = windowHandle()) window->setFramePosition(corner);
}

QWidget* Dialog::Item(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QString Dialog::ItemText(int id) const {
  QWidget* control = Item(id);
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) return edit->text();
  if (auto* combo = dynamic_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* button = dynamic_cast<QAbstractButton*>(control)) return button->text();
  return QString();
}

void Dialog::SetItemText(int id, const QString& text) {
  QWidget* control = Item(id);
  if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (auto* combo = dynamic_cast<QComboBox*>(control)) {
    if (combo->isEditable()) combo->setEditText(text);
  } else if (auto* button = dynamic_cast<QAbstractButton*>(control)) {
    button->setText(text);
  }
}

void Dialog::SetTimer(int id, int periodMs) {
  KillTimer(id);
  timers_[id] = startTimer(periodMs);
}

void Dialog::KillTimer(int id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  killTimer(found->second);
  timers_.erase(found);
}

void Dialog::ConnectMessageMap() {}

void Dialog::DoDataExchange(DataExchange&) {}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(Accepted);
}

void Dialog::OnCancel() { EndDialog(Rejected); }

void Dialog::OnClose() { OnCancel(); }

void Dialog::OnTimer(int) {}

void Dialog::OnClicked(int id, std::function<void()> handler) {
  if (auto* button = ItemAs<QAbstractButton>(id)) {
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
  }
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter on a push button presses that button; anywhere else it is the OK command.
        if (auto* button = dynamic_cast<QPushButton*>(focusWidget());
            button != nullptr && isAncestorOf(button) && button->isEnabled()) {
          button->click();
        } else {
          OnOK();
        }
        return;
      case Qt::Key_Escape:
        OnCancel();
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

void Dialog::closeEvent(QCloseEvent* event) {
  OnClose();
  // The window goes away only when the handler ended the dialog.
  event->setAccepted(!isVisible());
}

void Dialog::timerEvent(QTimerEvent* event) {
  for (const auto& [id, qtId] : timers_) {
    if (qtId == event->timerId()) {
      OnTimer(id);
      return;
    }
  }
  QDialog::timerEvent(event);
}

}  // namespace dialogkit
