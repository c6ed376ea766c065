// The layout of both dialogs, as the program shows them connected to a simulated module: no
// control overlaps another or leaves its group, every text fits its control, the labels of a
// group stand in columns with their controls beside them, the bytes of the addresses line up in
// columns, groups stacked in one column begin their fields in one line, the first rows of groups
// side by side stand in one line, the rows of the channel boxes spread over their group, the
// focus goes through the controls in the order of the dialog's table, and the output pattern of
// a single-output write shows in normal text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "quillpad_fixture.h"
#include "resources.h"

namespace quilltest {
namespace {

using dialogkit::Control;
using dialogkit::DialogTemplate;
using dialogkit::Group;

std::string Name(const QWidget* widget) {
  QString text = widget->objectName();
  if (text.isEmpty()) text = widget->property("text").toString();
  if (text.isEmpty()) text = widget->property("title").toString();
  return std::string(widget->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The areas of a dialog that hold its controls, in the order of its table: group boxes and
// plain areas. The test dialogs the connection dialog owns are windows of their own.
std::vector<QWidget*> Areas(QDialog& dialog) {
  std::vector<QWidget*> areas;
  for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow()) areas.push_back(child);
  }
  return areas;
}

// What an area shows: its controls and their labels.
std::vector<QWidget*> Parts(QWidget& area) {
  std::vector<QWidget*> parts;
  for (QWidget* child : area.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() && child->isVisibleTo(&area)) parts.push_back(child);
  }
  return parts;
}

// The width a control has for its text, and the widest text it must show whole.
int TextRoom(QWidget* widget) {
  QStyle* style = widget->style();
  if (auto* combo = dynamic_cast<QComboBox*>(widget)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
  }
  if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // The edit keeps two pixels free on either side of its text.
    return style->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left() -
           margins.right() - 4;
  }
  if (auto* box = dynamic_cast<QCheckBox*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return style->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
  }
  if (auto* button = dynamic_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  }
  if (auto* label = dynamic_cast<QLabel*>(widget)) return label->contentsRect().width();
  return -1;
}

int TextNeed(QWidget* widget) {
  const QFontMetrics metrics = widget->fontMetrics();
  QStringList texts;
  if (auto* combo = dynamic_cast<QComboBox*>(widget)) {
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    texts << combo->currentText() << combo->placeholderText();
  } else if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
    texts << edit->text();
  } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
    texts << button->text();
  } else if (auto* label = dynamic_cast<QLabel*>(widget)) {
    texts << label->text();
  }
  int need = 0;
  for (const QString& text : texts) need = std::max(need, metrics.horizontalAdvance(text));
  return need;
}

// Every part of every area inside the area's contents, none over another, each text whole.
void ExpectNothingOverlapsOrIsClipped(QDialog& dialog) {
  for (QWidget* area : Areas(dialog)) {
    SCOPED_TRACE(Name(area));
    const std::vector<QWidget*> parts = Parts(*area);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const QRect place = parts[i]->geometry();
      EXPECT_TRUE(area->contentsRect().contains(place))
          << Name(parts[i]) << " at " << Rect(place) << " leaves " << Rect(area->contentsRect());
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        EXPECT_FALSE(place.intersects(parts[j]->geometry()))
            << Name(parts[i]) << " at " << Rect(place) << " overlaps " << Name(parts[j]) << " at "
            << Rect(parts[j]->geometry());
      }
      if (dynamic_cast<QPlainTextEdit*>(parts[i]) != nullptr) continue;
      EXPECT_GE(TextRoom(parts[i]), TextNeed(parts[i])) << Name(parts[i]) << " cuts its text";
      EXPECT_GE(place.height(), parts[i]->minimumSizeHint().height()) << Name(parts[i]);
    }
  }
}

// A row of a group that has a label: the label and the fields beside it, one or several (the
// bytes of an address).
struct Row {
  QLabel* label = nullptr;
  std::vector<QWidget*> fields;
};

// The label the table gives a control, in the same area.
QLabel* LabelOf(QWidget* control, const Control& entry) {
  for (QLabel* label : control->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (label->text() == QString::fromStdString(entry.label)) return label;
  }
  return nullptr;
}

std::vector<Row> LabelledRows(dialogkit::Dialog& dialog, const Group& group) {
  std::vector<Row> rows;
  bool inRow = false;
  for (const Control& entry : group.controls) {
    QWidget* control = dialog.Item(entry.id);
    if (entry.sameCell) {
      if (inRow && control != nullptr) rows.back().fields.push_back(control);
      continue;
    }
    inRow = !entry.label.empty() && control != nullptr;
    if (inRow) rows.push_back(Row{LabelOf(control, entry), {control}});
  }
  return rows;
}

// In every group: each label on the left of its fields and on their line. Rows whose labels
// stand in one column have their fields begin and end in one column, and rows of as many
// fields have each field in the same place.
void ExpectLabelsAndFieldsInColumns(dialogkit::Dialog& dialog, const DialogTemplate& resource) {
  for (const Group& group : resource.groups) {
    SCOPED_TRACE(group.title);
    std::map<int, std::vector<Row>> byLabelColumn;
    for (const Row& row : LabelledRows(dialog, group)) {
      const std::string name = row.fields.front()->objectName().toStdString();
      ASSERT_NE(row.label, nullptr) << name;
      const QRect label = row.label->geometry();
      const QRect field = row.fields.front()->geometry();
      EXPECT_LT(label.right(), field.left()) << name;
      EXPECT_LE(std::abs(label.center().y() - field.center().y()), 2) << name;
      byLabelColumn[label.left()].push_back(row);
    }
    for (const auto& [left, rows] : byLabelColumn) {
      const Row& first = rows.front();
      for (const Row& row : rows) {
        const std::string name = row.label->text().toStdString() + " against " + first.label->text().toStdString();
        EXPECT_EQ(row.fields.front()->x(), first.fields.front()->x()) << name;
        EXPECT_EQ(row.fields.back()->geometry().right(), first.fields.back()->geometry().right()) << name;
        for (const Row& other : rows) {
          if (other.fields.size() != row.fields.size()) continue;
          for (std::size_t k = 0; k < row.fields.size(); ++k) {
            EXPECT_EQ(row.fields[k]->geometry().left(), other.fields[k]->geometry().left()) << name << " field " << k;
            EXPECT_EQ(row.fields[k]->width(), other.fields[k]->width()) << name << " field " << k;
          }
        }
      }
    }
  }
}

// Where a widget stands in its dialog.
QRect InDialog(const QWidget* widget, const QDialog& dialog) {
  return QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
}

// The groups of a dialog's table with the areas that show them, in the order of the table.
std::vector<std::pair<const Group*, QWidget*>> GroupAreas(QDialog& dialog, const DialogTemplate& resource) {
  std::vector<std::pair<const Group*, QWidget*>> groups;
  const std::vector<QWidget*> areas = Areas(dialog);
  for (std::size_t i = 0; i < resource.groups.size() && i < areas.size(); ++i) {
    groups.emplace_back(&resource.groups[i], areas[i]);
  }
  return groups;
}

// Groups stacked in one column of the dialog, each a column of labelled rows, begin their fields
// in one line: a form that goes on from one group into the next.
void ExpectStackedGroupsToShareTheirFieldColumn(dialogkit::Dialog& dialog, const DialogTemplate& resource) {
  std::map<int, std::pair<std::string, int>> firstInColumn;  // dialog column -> group, field left
  for (const Group& group : resource.groups) {
    if (group.columnSpan != 1 || group.perRow != 1) continue;
    for (const Row& row : LabelledRows(dialog, group)) {
      const int left = InDialog(row.fields.front(), dialog).left();
      const auto [first, added] = firstInColumn.emplace(group.column, std::make_pair(group.title, left));
      EXPECT_EQ(left, first->second.second) << "\"" << group.title << "\" " << row.label->text().toStdString()
                                            << " against \"" << first->second.first << "\"";
    }
  }
}

// The highest top of an area's parts: where its first row begins.
int FirstRowTop(QWidget& area, const QDialog& dialog) {
  int top = INT_MAX;
  for (QWidget* part : Parts(area)) top = std::min(top, InDialog(part, dialog).top());
  return top;
}

// Groups that begin in the same row of the dialog's grid, with their rows at the top of their
// place, begin their first rows in one line: a plain area beside group boxes begins below their
// titles as their rows do.
void ExpectGroupsSideBySideToBeginTheirRowsInOneLine(QDialog& dialog, const DialogTemplate& resource) {
  std::map<int, std::pair<std::string, int>> firstInRow;  // grid row -> group, first row's top
  for (const auto& [group, area] : GroupAreas(dialog, resource)) {
    if (group->place == dialogkit::Place::Bottom || Parts(*area).empty()) continue;
    const int top = FirstRowTop(*area, dialog);
    const auto [first, added] = firstInRow.emplace(group->row, std::make_pair(group->title, top));
    EXPECT_LE(std::abs(top - first->second.second), 2)
        << "\"" << group->title << "\" begins its rows at " << top << ", \"" << first->second.first << "\" at "
        << first->second.second;
  }
}

// The rows of the inputs' and outputs' boxes spread over the height of their group: at even
// distances from each other, with the room above the first row and below the last no larger
// than that between two rows.
void ExpectTheChannelRowsToFillTheirGroup(CLumoDlg& dialog) {
  QWidget* area = dialog.Item(1035)->parentWidget();
  ASSERT_EQ(area, dialog.Item(1115)->parentWidget());
  // Parts whose heights overlap stand in one row: its top and bottom, in the area.
  std::vector<QRect> places;
  for (QWidget* part : Parts(*area)) places.push_back(part->geometry());
  std::sort(places.begin(), places.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  std::vector<std::pair<int, int>> rows;
  for (const QRect& place : places) {
    if (!rows.empty() && place.top() <= rows.back().second) {
      rows.back().second = std::max(rows.back().second, place.bottom());
    } else {
      rows.emplace_back(place.top(), place.bottom());
    }
  }
  ASSERT_EQ(rows.size(), 11u);  // five rows of inputs, five of outputs, the read commands
  const QRect band = area->layout()->contentsRect();
  int widestGap = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) widestGap = std::max(widestGap, rows[i].first - rows[i - 1].second - 1);
  EXPECT_LE(rows.front().first - band.top(), widestGap + 2) << "room above the first row";
  EXPECT_LE(band.bottom() - rows.back().second, widestGap + 2) << "room below the last row";
  const auto centre = [&](std::size_t i) { return (rows[i].first + rows[i].second) / 2; };
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_LE(std::abs((centre(i) - centre(i - 1)) - (centre(1) - centre(0))), 2) << "row " << i;
  }
}

// The focus goes through the numbered controls in the order of the table.
void ExpectTableTabOrder(dialogkit::Dialog& dialog, const DialogTemplate& resource) {
  std::vector<QString> expected;
  for (const Group& group : resource.groups) {
    for (const Control& entry : group.controls) {
      if (entry.id != 0) expected.push_back(QString::number(entry.id));
    }
  }
  std::vector<QString> chain;
  QWidget* first = dialog.Item(resource.groups.front().controls.front().id);
  QWidget* widget = first;
  for (int step = 0; step < 1000 && widget != nullptr; ++step) {
    if (widget->window() == &dialog && dialog.Item(widget->objectName().toInt()) == widget) {
      chain.push_back(widget->objectName());
    }
    widget = widget->nextInFocusChain();
    if (widget == first) break;
  }
  EXPECT_EQ(chain, expected);
}

class LayoutTest : public QuillpadTest {
 protected:
  void SetUp() override {
    QuillpadTest::SetUp();
    ASSERT_TRUE(module_.Start());
    PointAt(module_);
    Start();
    dialog_ = Dialog(Key(module_));
    ASSERT_NE(dialog_, nullptr);
    ASSERT_TRUE(dialog_->m_bConnected);
    // Every field that shows a value from the module shows it.
    QTest::mouseClick(dialog_->ItemAs<QPushButton>(1126), Qt::LeftButton);
    SettleEvents();
  }

  LoopbackModule module_;
  CLumoDlg* dialog_ = nullptr;
};

// At the size a dialog starts with, and at the smallest size the user can give it.
void ExpectNothingOverlapsOrIsClippedAtAnySize(QDialog& dialog) {
  {
    SCOPED_TRACE("start size");
    ExpectNothingOverlapsOrIsClipped(dialog);
  }
  dialog.resize(1, 1);
  SettleEvents();
  SCOPED_TRACE("smallest size " + Rect(dialog.geometry()));
  ExpectNothingOverlapsOrIsClipped(dialog);
}

TEST_F(LayoutTest, NoControlOfTheConnectionDialogOverlapsAnotherOrIsClipped) {
  ExpectNothingOverlapsOrIsClippedAtAnySize(*info_);
}

TEST_F(LayoutTest, NoControlOfTheTestDialogOverlapsAnotherOrIsClipped) {
  ExpectNothingOverlapsOrIsClippedAtAnySize(*dialog_);
}

TEST_F(LayoutTest, LabelsAndFieldsStandInColumns) {
  for (const auto& [dialog, resource] :
       {std::pair<dialogkit::Dialog*, const DialogTemplate*>{info_.get(), &InfoDlgResource()},
        {dialog_, &LumoDlgResource()}}) {
    SCOPED_TRACE(resource->resourceId);
    ExpectLabelsAndFieldsInColumns(*dialog, *resource);
  }
}

// The tests below look across the groups of a dialog, at its start size and at the smallest
// size the user can give it.
using DialogCheck = void (*)(dialogkit::Dialog&, const DialogTemplate&);

void ExpectAtBothSizes(dialogkit::Dialog& dialog, const DialogTemplate& resource, DialogCheck check) {
  {
    SCOPED_TRACE("start size");
    check(dialog, resource);
  }
  const QSize start = dialog.size();
  dialog.resize(1, 1);
  SettleEvents();
  {
    SCOPED_TRACE("smallest size " + Rect(dialog.geometry()));
    check(dialog, resource);
  }
  dialog.resize(start);
  SettleEvents();
}

void ExpectInBothDialogs(CInfoDlg& info, CLumoDlg& test, DialogCheck check) {
  SCOPED_TRACE("connection dialog");
  ExpectAtBothSizes(info, InfoDlgResource(), check);
  SCOPED_TRACE("test dialog");
  ExpectAtBothSizes(test, LumoDlgResource(), check);
}

TEST_F(LayoutTest, GroupsStackedInOneColumnBeginTheirFieldsInOneLine) {
  ExpectInBothDialogs(*info_, *dialog_, ExpectStackedGroupsToShareTheirFieldColumn);
}

TEST_F(LayoutTest, GroupsSideBySideBeginTheirRowsInOneLine) {
  ExpectInBothDialogs(*info_, *dialog_, [](dialogkit::Dialog& dialog, const DialogTemplate& resource) {
    ExpectGroupsSideBySideToBeginTheirRowsInOneLine(dialog, resource);
  });
}

TEST_F(LayoutTest, TheRowsOfTheChannelBoxesFillTheirGroup) {
  ExpectAtBothSizes(*dialog_, LumoDlgResource(), [](dialogkit::Dialog& dialog, const DialogTemplate&) {
    ExpectTheChannelRowsToFillTheirGroup(dynamic_cast<CLumoDlg&>(dialog));
  });
}

TEST_F(LayoutTest, TheFocusFollowsTheOrderOfTheTable) {
  ExpectTableTabOrder(*info_, InfoDlgResource());
  ExpectTableTabOrder(*dialog_, LumoDlgResource());
}

// The darkest pixel of the pattern list's text field: its text's colour.
int DarkestText(QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.subControls = QStyle::SC_All;
  const QRect field =
      combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
  const QImage image = combo->grab().toImage();
  const qreal scale = image.devicePixelRatio();
  int darkest = 255;
  for (int y = static_cast<int>(field.top() * scale); y < static_cast<int>(field.bottom() * scale); ++y) {
    for (int x = static_cast<int>(field.left() * scale); x < static_cast<int>(field.right() * scale); ++x) {
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
  }
  return darkest;
}

// A single-output write shows the outputs' value in the pattern list, which has no such item:
// in the colour of a chosen item's text, not greyed like a hint.
TEST_F(LayoutTest, TheOutputPatternOfASingleOutputWriteShowsInNormalText) {
  QComboBox* pattern = dialog_->m_cbDoPattern;
  ASSERT_EQ(pattern->currentIndex(), 0);
  const int chosen = DarkestText(pattern);
  QTest::mouseClick(dialog_->ItemAs<QCheckBox>(1076 + 5), Qt::LeftButton);
  SettleEvents();
  ASSERT_EQ(pattern->currentIndex(), -1);
  ASSERT_EQ(pattern->placeholderText(), "0000000020");
  EXPECT_LE(DarkestText(pattern), chosen + 16);
}

}  // namespace
}  // namespace quilltest
