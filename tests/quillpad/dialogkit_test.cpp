// The dialog layer on a small dialog of its own: data exchange in both directions with the
// first-failure rule and the framework's messages, the OK, Cancel and close commands, and the
// window timers by number.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <vector>

#include "dialogkit/data_exchange.h"
#include "dialogkit/dialog.h"
#include "gui_support.h"

using dialogkit::Control;
using dialogkit::DialogTemplate;
using dialogkit::Group;
using dialogkit::Kind;

namespace {

// Built once on first call and shared by every TestDialog. The first number becomes the dialog's
// object name, and the Chinese string becomes its title. Controls 100 to 105 are two edit fields,
// three combo boxes with their items, and a button with its text.
const DialogTemplate& Resource() {
  static const DialogTemplate resource{
      7,
      "测试",
      8,
      200,
      100,
      {Group{"组",
             0,
             0,
             1,
             1,
             1,
             {
                 Control{100, Kind::Edit, "", "int", {}},
                 Control{101, Kind::Edit, "", "uint", {}},
                 Control{102, Kind::Combo, "", "rate", {"2400", "9600", "19200"}},
                 Control{103, Kind::Combo, "", "type", {"以太网", "串口"}},
                 Control{104, Kind::Combo, "", "parity", {"N", "O", "E"}},
                 Control{105, Kind::Button, "按钮", "", {}},
             }}}};
  return resource;
}

// Counts what the dialog layer calls: close and cancel handling, and each timer number as it
// ticks. The public members are the values DoDataExchange moves to and from the controls.
class TestDialog : public dialogkit::Dialog {
 public:
  TestDialog() : dialogkit::Dialog(Resource(), nullptr) {}

  int number = 0;
  unsigned id = 0;
  QString rate;
  int type = 0;
  QString parity;
  QComboBox* rateBox = nullptr;

  int closes = 0;
  int cancels = 0;
  std::vector<int> ticks;

  using dialogkit::Dialog::OnInitDialog;

 protected:
  // The order is the order of the checks. A failing field stops the exchange, so fields after it
  // keep their old values. MinMaxUInt comes after UInt, so an id such as 254 is stored before the
  // range check fails. Bind fills rateBox with the control for 102.
  void DoDataExchange(dialogkit::DataExchange& dx) override {
    dx.Int(100, number);
    dx.UInt(101, id);
    dx.MinMaxUInt(id, 1, 253);
    dx.Bind(102, rateBox);
    dx.Text(102, rate);
    dx.ComboIndex(103, type);
    dx.Text(104, parity);
  }
  // The base handling runs the Cancel command, so one close counts in both closes and cancels.
  void OnClose() override {
    ++closes;
    dialogkit::Dialog::OnClose();
  }
  void OnCancel() override {
    ++cancels;
    dialogkit::Dialog::OnCancel();
  }
  // Only records the number. The base handler is not called.
  void OnTimer(int timer) override { ticks.push_back(timer); }
};

class DialogKitTest : public ::testing::Test {
 protected:
  // The members are set before Create, so the first exchange shows them. For example, "9600"
  // selects item 1 of control 102.
  void SetUp() override {
    quilltest::EnsureApplication();
    dialog.number = 5;
    dialog.id = 7;
    dialog.rate = "9600";
    dialog.type = 1;
    dialog.parity = "E";
    dialog.Create();
    dialog.show();
  }
  // Writes the controls directly, as typed input would, without any exchange. The combos 102 and
  // 104 get edit text, while 103 gets an index.
  void SetTexts(const char* number, const char* id, const char* rate, int type,
                const char* parity) {
    dialog.ItemAs<QLineEdit>(100)->setText(number);
    dialog.ItemAs<QLineEdit>(101)->setText(id);
    dialog.ItemAs<QComboBox>(102)->setEditText(rate);
    dialog.ItemAs<QComboBox>(103)->setCurrentIndex(type);
    dialog.ItemAs<QComboBox>(104)->setEditText(parity);
  }

  // Declared before the dialog, so it is constructed first. Its constructor creates the
  // QApplication that the dialog's widget needs before SetUp runs.
  quilltest::MessageBoxAnswerer boxes;
  TestDialog dialog;
};

TEST_F(DialogKitTest, ControlsCarryTheirNumbersAndTheTemplatesTexts) {
  EXPECT_EQ(dialog.objectName(), "7");
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("测试"));
  EXPECT_EQ(dialog.ItemText(105), QString::fromUtf8("按钮"));
  auto* type = dialog.ItemAs<QComboBox>(103);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->isEditable());
  EXPECT_EQ(type->count(), 2);
  EXPECT_EQ(type->itemText(1), QString::fromUtf8("串口"));
  EXPECT_EQ(dialog.rateBox, dialog.Item(102));
  EXPECT_EQ(dialog.Item(999), nullptr);
}

TEST_F(DialogKitTest, TheStartGivesTheMembersToTheControls) {
  EXPECT_EQ(dialog.ItemText(100), "5");
  EXPECT_EQ(dialog.ItemText(101), "7");
  EXPECT_EQ(dialog.ItemAs<QComboBox>(102)->currentIndex(), 1);
  EXPECT_EQ(dialog.ItemAs<QComboBox>(103)->currentIndex(), 1);
  EXPECT_EQ(dialog.ItemText(104), "E");
}

// The rate is cleared to index -1 each round, so no earlier selection carries over. "1" selects
// "19200", the first item beginning with it. "57600" matches no item and stays as edit text.
TEST_F(DialogKitTest, ATextSelectsTheFirstItemBeginningWithItOrStandsInTheEditField) {
  const struct {
    const char* text;
    int index;  // -1: not selected, the text stands in the edit field
    const char* shown;
  } cases[] = {{"96", 1, "9600"}, {"1", 2, "19200"}, {"2400", 0, "2400"}, {"57600", -1, "57600"}};
  for (const auto& c : cases) {
    auto* rate = dialog.ItemAs<QComboBox>(102);
    rate->setCurrentIndex(-1);
    dialog.rate = c.text;
    dialog.UpdateData(false);
    EXPECT_EQ(rate->currentIndex(), c.index) << c.text;
    EXPECT_EQ(rate->currentText(), c.shown) << c.text;
  }
  dialog.parity = "o";  // letter case aside
  dialog.UpdateData(false);
  EXPECT_EQ(dialog.ItemText(104), "O");
}

// Each round restores the members, so the values after the call show where the exchange stopped.
// Take "3" with "254": number becomes 3, id becomes 254, the range message shows, and rate, type
// and parity stay unchanged. The minimum int is written as -2147483647 - 1 because the literal
// 2147483648 does not fit an int.
TEST_F(DialogKitTest, TakingValuesStopsAtTheFirstFailingFieldAfterTheFrameworksMessage) {
  const struct {
    const char* number;
    const char* id;
    bool passes;
    int numberAfter;
    unsigned idAfter;
    const char* message;  // "" for none
  } cases[] = {
      {" -12 ", "200", true, -12, 200, ""},
      {"-2147483648", "+1", true, -2147483647 - 1, 1, ""},
      {"2147483648", "200", false, 5, 7, "请输入一个整数。"},
      {"12a", "200", false, 5, 7, "请输入一个整数。"},
      {"", "200", false, 5, 7, "请输入一个整数。"},
      {"3", "-1", false, 3, 7, "请输入一个正整数。"},
      {"3", "4294967296", false, 3, 7, "请输入一个正整数。"},
      // A number outside the range has been stored before the range check fails.
      {"3", "0", false, 3, 0, "请输入一个介于 1 和 253 之间的整数。"},
      {"3", "254", false, 3, 254, "请输入一个介于 1 和 253 之间的整数。"},
  };
  for (const auto& c : cases) {
    dialog.number = 5;
    dialog.id = 7;
    dialog.rate = "old";
    dialog.type = 1;
    dialog.parity = "old";
    SetTexts(c.number, c.id, "19200", 0, "N");
    boxes.Clear();
    EXPECT_EQ(dialog.UpdateData(true), c.passes) << c.number << " " << c.id;
    EXPECT_EQ(dialog.number, c.numberAfter) << c.number;
    EXPECT_EQ(dialog.id, c.idAfter) << c.id;
    if (c.passes) {
      EXPECT_TRUE(boxes.Texts().isEmpty());
      EXPECT_EQ(dialog.rate, "19200");
      EXPECT_EQ(dialog.type, 0);
      EXPECT_EQ(dialog.parity, "N");
    } else {
      EXPECT_EQ(boxes.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.number << " " << c.id;
      EXPECT_EQ(dialog.rate, "old");
      EXPECT_EQ(dialog.type, 1);
      EXPECT_EQ(dialog.parity, "old");
    }
  }
}

TEST_F(DialogKitTest, EscRunsCancelAndHidesWithoutTheCloseHandling) {
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.cancels, 1);
  EXPECT_EQ(dialog.closes, 0);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// Enter in edit field 100 runs OK. "x" fails the exchange, so the dialog stays and shows the
// message. "4" passes and accepts.
TEST_F(DialogKitTest, EnterEndsTheDialogOnlyWhenTheValuesPass) {
  SetTexts("x", "1", "9600", 0, "N");
  QTest::keyClick(dialog.Item(100), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(boxes.Texts(), QStringList{QString::fromUtf8("请输入一个整数。")});
  SetTexts("4", "1", "9600", 0, "N");
  QTest::keyClick(dialog.Item(100), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.number, 4);
  EXPECT_EQ(dialog.closes, 0);
}

// SendClose reaches OnClose even though close() has already hidden the dialog.
TEST_F(DialogKitTest, TheCloseCommandReachesOnCloseAlsoWhenHidden) {
  dialog.close();
  EXPECT_EQ(dialog.closes, 1);
  EXPECT_EQ(dialog.cancels, 1);  // the default close handling is the Cancel command
  EXPECT_FALSE(dialog.isVisible());
  dialog.SendClose();
  EXPECT_EQ(dialog.closes, 2);
}

// Two 1 ms timers run. Setting timer 0 twice must not double its ticks. The wait is bounded by
// WaitUntil's default limit. Any nonzero tick is counted as timer 1 here, and the loop after the
// wait checks that only 0 and 1 occur.
TEST_F(DialogKitTest, TimersTickByTheirNumbersUntilKilled) {
  dialog.SetTimer(1, 1);
  dialog.SetTimer(0, 1);
  dialog.SetTimer(0, 1);  // set again: one timer, restarted
  ASSERT_TRUE(quilltest::WaitUntil([&] {
    int zero = 0;
    int one = 0;
    for (int tick : dialog.ticks) (tick == 0 ? zero : one)++;
    return zero >= 3 && one >= 3;
  }));
  for (int tick : dialog.ticks) EXPECT_TRUE(tick == 0 || tick == 1) << tick;
  dialog.KillTimer(0);
  dialog.KillTimer(1);
  EXPECT_FALSE(dialog.HasTimer(0));
  dialog.ticks.clear();
  // Runs the pending events. A tick still queued after the kills would show up in the cleared
  // list.
  quilltest::SettleEvents();
  EXPECT_TRUE(dialog.ticks.empty());
  dialog.KillTimer(5);  // a timer never set: nothing happens
}

}  // namespace
