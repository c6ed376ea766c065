#include "dialogkit/control_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace dialogkit {
namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

QWidget* MakeControl(const Control& control, QWidget* parent) {
  QWidget* widget = nullptr;
  switch (control.kind) {
    case Kind::Edit:
    case Kind::ReadOnlyEdit:
    case Kind::DisabledEdit: {
      auto* edit = new QLineEdit(parent);
      edit->setReadOnly(control.kind == Kind::ReadOnlyEdit);
      edit->setEnabled(control.kind != Kind::DisabledEdit);
      widget = edit;
      break;
    }
    case Kind::Combo:
    case Kind::DropList: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(control.kind == Kind::Combo);
      // Typed text never becomes a list item: the list holds what the program put there.
      combo->setInsertPolicy(QComboBox::NoInsert);
      for (const std::string& item : control.items) combo->addItem(Text(item));
      combo->setCurrentIndex(-1);
      widget = combo;
      break;
    }
    case Kind::Button:
    case Kind::DefaultButton: {
      auto* button = new QPushButton(Text(control.caption), parent);
      // A focused button would otherwise become the dialog's default and take Enter away from
      // the edit fields; the dialog itself presses a focused button on Enter.
      button->setAutoDefault(false);
      if (control.kind == Kind::DefaultButton) {
        QFont bold = button->font();
        bold.setBold(true);
        button->setFont(bold);
      }
      widget = button;
      break;
    }
    case Kind::Check:
    case Kind::DisabledCheck: {
      auto* box = new QCheckBox(Text(control.caption), parent);
      box->setEnabled(control.kind == Kind::Check);
      widget = box;
      break;
    }
    case Kind::Note:
      widget = new QLabel(Text(control.caption), parent);
      break;
    case Kind::LogPane: {
      auto* pane = new QPlainTextEdit(parent);
      pane->setReadOnly(true);
      pane->setLineWrapMode(QPlainTextEdit::NoWrap);
      pane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      pane->setUndoRedoEnabled(false);
      widget = pane;
      break;
    }
  }
  if (control.id != 0) widget->setObjectName(QString::number(control.id));
  return widget;
}

}  // namespace

std::map<int, QWidget*> BuildControls(QDialog& dialog, const DialogTemplate& resource) {
  std::map<int, QWidget*> controls;
  dialog.setObjectName(QString::number(resource.resourceId));
  dialog.setWindowTitle(Text(resource.caption));
  QFont font = dialog.font();
  font.setPointSize(resource.pointSize);
  dialog.setFont(font);

  auto* grid = new QGridLayout(&dialog);
  for (const Group& group : resource.groups) {
    QWidget* area = nullptr;
    if (group.title.empty()) {
      area = new QWidget(&dialog);
    } else {
      area = new QGroupBox(Text(group.title), &dialog);
    }
    auto* cells = new QGridLayout(area);
    if (group.title.empty()) cells->setContentsMargins(0, 0, 0, 0);
    int cell = -1;
    QHBoxLayout* row = nullptr;
    for (const Control& control : group.controls) {
      if (!control.sameCell || row == nullptr) {
        ++cell;
        row = new QHBoxLayout;
        cells->addLayout(row, cell / group.perRow, cell % group.perRow);
      }
      if (!control.label.empty()) row->addWidget(new QLabel(Text(control.label), area));
      QWidget* widget = MakeControl(control, area);
      if (control.id != 0) controls[control.id] = widget;
      row->addWidget(widget, control.kind == Kind::LogPane ? 1 : 0);
    }
    grid->addWidget(area, group.row, group.column, group.rowSpan, group.columnSpan);
  }

  // Dialog units: a quarter of the font's average character width across, an eighth of its
  // height down, as the design's dialog manager measures them.
  const QFontMetrics metrics(font);
  dialog.resize(resource.widthDlu * metrics.averageCharWidth() / 4,
                resource.heightDlu * metrics.height() / 8);
  return controls;
}

const Control* FindControl(const DialogTemplate& resource, int id) {
  for (const Group& group : resource.groups) {
    for (const Control& control : group.controls) {
      if (control.id == id) return &control;
    }
  }
  return nullptr;
}

}  // namespace dialogkit
