#include "dialogkit/dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "dialogkit/data_exchange.h"
#include "dialogkit/screen_place.h"

namespace dialogkit {
namespace {

// The parts of the screens that windows may use.
std::vector<QRect> Screens() {
  std::vector<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  return screens;
}

// A saved coordinate far beyond every screen is taken as one still far beyond them, but near
// enough that no rectangle computed from it leaves the range of an int.
constexpr int kFarOff = 1 << 20;
int Bounded(int coordinate) { return std::clamp(coordinate, -kFarOff, kFarOff); }

}  // namespace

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

void Dialog::RestoreFramePosition(const QPoint& saved) {
  const QPoint corner(Bounded(saved.x()), Bounded(saved.y()));
  QWindow* window = windowHandle();
  // Before the window manager has framed the window, a title bar of the style's height.
  QMargins margins = window != nullptr ? window->frameMargins() : QMargins();
  if (margins.top() <= 0) margins = QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0);
  const QPoint target = ReachableFrameCorner(QRect(corner, size().grownBy(margins)), margins.top(), Screens());
  settleTarget_.reset();
  if (target != corner) {
    settleTarget_ = target;
    if (isVisible() && window != nullptr) window->installEventFilter(this);
  }
  MoveFrameTo(target);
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

void Dialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (settleTarget_ && windowHandle() != nullptr) windowHandle()->installEventFilter(this);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
  QWindow* window = windowHandle();
  if (settleTarget_ && watched == window && (event->type() == QEvent::Expose || event->type() == QEvent::Move) &&
      window->isExposed() && window->framePosition() == *settleTarget_) {
    // Shown with its frame where it was asked to stand (a window shown before may first report
    // where it stood then): the frame's real size puts it whole onto its screen, one request
    // after the one that placed it.
    settleTarget_.reset();
    window->removeEventFilter(this);
    const QRect frame = window->frameGeometry();
    const QPoint corner = OntoNearestScreen(frame, window->frameMargins().top(), Screens());
    if (corner != frame.topLeft()) window->setFramePosition(corner);
  }
  return QDialog::eventFilter(watched, event);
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
