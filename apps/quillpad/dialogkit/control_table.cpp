#include "dialogkit/control_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <numeric>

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
      combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      if (control.kind == Kind::DropList) {
        // A list without an edit field shows a text of the program's that is none of its items
        // as its placeholder: in the colour of an item's text, not greyed like a hint.
        QPalette palette = combo->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
          palette.setColor(group, QPalette::PlaceholderText, palette.color(group, QPalette::ButtonText));
        }
        combo->setPalette(palette);
      }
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

// The cells of a group in the order of its table: each holds one control or several side by
// side (the bytes of an address), the first of them with the label of the cell.
std::vector<std::vector<const Control*>> Cells(const Group& group) {
  std::vector<std::vector<const Control*>> cells;
  for (const Control& control : group.controls) {
    if (!control.sameCell || cells.empty()) cells.emplace_back();
    cells.back().push_back(&control);
  }
  return cells;
}

// Lays a group out as a form: per column of cells, the labels in a column of their own and the
// controls beside them. A cell's controls share the width of the column equally, on a grid of
// as many parts as every cell of the group divides evenly, so that the bytes of addresses of
// different lengths begin and end in the same places and those of equal lengths stand in the
// same columns. A note without a label takes the whole width of its column. The rows keep
// their natural height at the top of the group, unless the group spreads them over its height.
void LayOutGroup(const Group& group, QWidget& area, std::map<int, QWidget*>& controls) {
  auto* form = new QGridLayout(&area);
  if (group.title.empty()) form->setContentsMargins(0, 0, 0, 0);
  const std::vector<std::vector<const Control*>> cells = Cells(group);

  int parts = 1;
  bool labelled = false;
  for (const auto& cell : cells) {
    parts = std::lcm(parts, static_cast<int>(cell.size()));
    labelled = labelled || !cell.front()->label.empty();
  }
  const int labelColumns = labelled ? 1 : 0;
  const int perRow = std::max(group.perRow, 1);
  const int stride = labelColumns + parts;

  int cellIndex = 0;
  bool fills = false;
  for (const auto& cell : cells) {
    const Control& lead = *cell.front();
    const int span = std::clamp(lead.cells, 1, perRow);
    if (cellIndex % perRow + span > perRow) cellIndex += perRow - cellIndex % perRow;
    const int row = cellIndex / perRow;
    const int first = (cellIndex % perRow) * stride;
    cellIndex += span;
    if (!lead.label.empty()) {
      form->addWidget(new QLabel(Text(lead.label), &area), row, first);
    }
    const bool wholeRow = cell.size() == 1 && lead.kind == Kind::Note && lead.label.empty();
    const int begin = wholeRow ? first : first + labelColumns;
    const int room = span * stride - (wholeRow ? 0 : labelColumns);
    const int width = room / static_cast<int>(cell.size());
    fills = fills || lead.kind == Kind::LogPane;
    for (std::size_t k = 0; k < cell.size(); ++k) {
      const Control& control = *cell[k];
      QWidget* widget = MakeControl(control, &area);
      if (control.id != 0) controls[control.id] = widget;
      form->addWidget(widget, row, begin + static_cast<int>(k) * width, 1, width);
    }
  }
  for (int column = 0; column < perRow * stride; ++column) {
    form->setColumnStretch(column, column % stride < labelColumns ? 0 : 1);
  }
  // Below the last row: whatever height the group has beyond its rows, unless a control fills
  // it or the rows share it.
  if (!fills && group.place != Place::Spread) form->setRowStretch((cellIndex + perRow - 1) / perRow, 1);
}

// A plain area beside group boxes begins its rows where theirs begin, below their titles.
void LineUpWithGroups(const DialogTemplate& resource, const std::vector<QWidget*>& areas) {
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Group& plain = resource.groups[i];
    if (!plain.title.empty() || plain.place == Place::Bottom) continue;
    for (std::size_t j = 0; j < areas.size(); ++j) {
      const Group& titled = resource.groups[j];
      if (titled.title.empty() || titled.row != plain.row) continue;
      const QLayout* inner = areas[j]->layout();
      QMargins margins = areas[i]->layout()->contentsMargins();
      margins.setTop(areas[j]->contentsMargins().top() + (inner ? inner->contentsMargins().top() : 0));
      areas[i]->layout()->setContentsMargins(margins);
      break;
    }
  }
}

// Groups stacked in one column of the dialog, each a single column of labelled rows, share the
// width of their label column, so that their fields begin in one line.
void ShareLabelColumns(const DialogTemplate& resource, const std::vector<QWidget*>& areas) {
  std::map<int, int> widest;  // dialog column -> widest label
  std::vector<std::pair<int, QGridLayout*>> forms;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Group& group = resource.groups[i];
    auto* form = dynamic_cast<QGridLayout*>(areas[i]->layout());
    if (form == nullptr || group.columnSpan != 1 || group.perRow != 1) continue;
    int width = 0;
    for (int index = 0; index < form->count(); ++index) {
      int row = 0;
      int column = 0;
      int rows = 0;
      int columns = 0;
      form->getItemPosition(index, &row, &column, &rows, &columns);
      QWidget* widget = form->itemAt(index)->widget();
      // A note that takes the whole row stands in the label column too, but is no label.
      if (column == 0 && columns == 1 && dynamic_cast<QLabel*>(widget) != nullptr) {
        width = std::max(width, widget->sizeHint().width());
      }
    }
    if (width == 0) continue;
    widest[group.column] = std::max(widest[group.column], width);
    forms.emplace_back(group.column, form);
  }
  for (const auto& [column, form] : forms) form->setColumnMinimumWidth(0, widest[column]);
}

Qt::Alignment Alignment(Place place) {
  switch (place) {
    case Place::Top:
      return Qt::AlignTop;
    case Place::Bottom:
      return Qt::AlignBottom;
    case Place::Fill:
    case Place::Spread:
      break;
  }
  return {};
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
  std::vector<QWidget*> areas;
  for (const Group& group : resource.groups) {
    QWidget* area = nullptr;
    if (group.title.empty()) {
      area = new QWidget(&dialog);
    } else {
      area = new QGroupBox(Text(group.title), &dialog);
    }
    LayOutGroup(group, *area, controls);
    grid->addWidget(area, group.row, group.column, group.rowSpan, group.columnSpan, Alignment(group.place));
    areas.push_back(area);
  }
  LineUpWithGroups(resource, areas);
  ShareLabelColumns(resource, areas);
  for (int row : resource.growingRows) grid->setRowStretch(row, 1);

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
