// The digital I/O and watchdog panel against the simulated module: the input display, the two
// reads with their failure lines, single outputs, the pattern list, the watchdog and the timed
// read on a module that cannot be reached.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

#include "panels_fixture.h"

namespace paneltest {
namespace {

using namespace rx4070sim;

class DioPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    ASSERT_NE(StartConnected(), nullptr);
  }
  std::vector<bool> InputBoxes() const {
    std::vector<bool> states;
    for (QCheckBox* box : dialog_->m_diBoxes) states.push_back(box->isChecked());
    return states;
  }
  std::vector<bool> OutputBoxes() const {
    std::vector<bool> states;
    for (QCheckBox* box : dialog_->m_doBoxes) states.push_back(box->isChecked());
    return states;
  }
  // The user's choice of a pattern item.
  void ChoosePattern(int index) {
    dialog_->m_cbDoPattern->setCurrentIndex(index);
    emit dialog_->m_cbDoPattern->activated(index);
    quilltest::SettleEvents();
  }
};

std::array<std::uint8_t, kChannelCount> Channels(std::initializer_list<int> on) {
  std::array<std::uint8_t, kChannelCount> states{};
  for (int i : on) states[static_cast<std::size_t>(i)] = 1;
  return states;
}

std::vector<bool> Boxes(std::initializer_list<int> on) {
  std::vector<bool> states(40, false);
  for (int i : on) states[static_cast<std::size_t>(i)] = true;
  return states;
}

TEST_F(DioPanelTest, BothReadsShowTheInputsInTheirBoxesAndAsTenHexDigits) {
  struct Case {
    std::array<std::uint8_t, kChannelCount> inputs;
    const char* hex;
  };
  std::array<std::uint8_t, kChannelCount> all{};
  all.fill(1);
  const Case cases[] = {{Channels({}), "0000000000"}, {all, "FFFFFFFFFF"}, {Channels({0, 39}), "8000000001"},
                        {Channels({4, 33}), "0200000010"}};
  for (int button : {1116, 1126}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.hex) + " by " + std::to_string(button));
      State().SetInputs(c.inputs);
      Click(button);
      EXPECT_EQ(dialog_->m_editDiHex->text(), c.hex);
      std::vector<bool> expected;
      for (std::uint8_t state : c.inputs) expected.push_back(state == 1);
      EXPECT_EQ(InputBoxes(), expected);
    }
  }
  EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(DioPanelTest, AFailedReadLogsItsOwnLineAndLeavesTheDisplay) {
  State().SetInputs(Channels({3}));
  Click(1116);
  const struct {
    int button;
    const char* prefix;
  } cases[] = {{1116, "Kvlab_DiReadOnce failed ret = 8"}, {1126, "0557, Kvlab_DiReadOnce failed ret = 8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    State().SetInputs(Channels({5}));
    Mark();
    FailNext(2, -1);
    Click(c.button);
    ASSERT_EQ(NewLines().size(), 1);
    EXPECT_TRUE(NewLines()[0].startsWith(c.prefix)) << NewLines()[0].toStdString();
    EXPECT_EQ(dialog_->m_editDiHex->text(), "0000000008");
    EXPECT_EQ(InputBoxes(), Boxes({3}));
  }
}

TEST_F(DioPanelTest, AnOutputClickWritesThatOutputAloneAndShowsThePattern) {
  Click(1076 + 5);
  Click(1076 + 0);
  const auto writes = Requests(15);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, 5);
  EXPECT_EQ(writes[0].count, 1);
  EXPECT_EQ(writes[0].data, Bytes{1});
  EXPECT_EQ(writes[1].address, 0);
  EXPECT_EQ(State().Outputs(), Channels({0, 5}));
  EXPECT_EQ(dialog_->m_doState[5], 1);
  EXPECT_EQ(dialog_->m_cbDoPattern->currentIndex(), -1);
  EXPECT_EQ(dialog_->m_cbDoPattern->placeholderText(), "0000000021");

  // Back off again: the outputs' value is one of the list's items and selects it.
  Click(1076 + 5);
  Click(1076 + 0);
  EXPECT_EQ(State().Outputs(), Channels({}));
  EXPECT_EQ(dialog_->m_cbDoPattern->currentText(), "0000000000");
  EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(DioPanelTest, ARejectedOutputClickKeepsTheNewStateAndLogsOneLine) {
  ChoosePattern(1);  // the list shows "FFFFFFFFFF"
  FailNext(15, -1);
  Mark();
  Click(1076 + 7);
  ASSERT_EQ(NewLines().size(), 1);
  EXPECT_TRUE(NewLines()[0].startsWith("RX4070_WriteDoBits failed ret = 8")) << NewLines()[0].toStdString();
  EXPECT_FALSE(dialog_->m_doBoxes[7]->isChecked());
  EXPECT_EQ(dialog_->m_doState[7], 0);
  EXPECT_EQ(dialog_->m_cbDoPattern->currentText(), "FFFFFFFFFF");
}

TEST_F(DioPanelTest, APatternChoiceWritesAllOutputsAndSetsTheirBoxes) {
  ChoosePattern(2);  // "5555555555"
  std::vector<bool> even(40, false);
  std::array<std::uint8_t, kChannelCount> evenOutputs{};
  for (std::size_t i = 0; i < 40; i += 2) even[i] = true, evenOutputs[i] = 1;
  EXPECT_EQ(OutputBoxes(), even);
  EXPECT_EQ(State().Outputs(), evenOutputs);
  const auto writes = Requests(15);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 0);
  EXPECT_EQ(writes[0].count, 40);

  ChoosePattern(3);  // "AAAAAAAAAA"
  std::vector<bool> odd(40);
  for (std::size_t i = 0; i < 40; ++i) odd[i] = !even[i];
  EXPECT_EQ(OutputBoxes(), odd);

  // A rejected pattern write still sets the boxes and logs nothing.
  FailNext(15, -1);
  ChoosePattern(1);
  EXPECT_EQ(OutputBoxes(), std::vector<bool>(40, true));
  EXPECT_EQ(State().Outputs()[0], 0);
  EXPECT_TRUE(NewLines().isEmpty());
}

TEST_F(DioPanelTest, TheWatchdogSendsItsTimeAndShowsTheModulesValue) {
  const struct {
    const char* typed;
    Bytes sent;
  } cases[] = {{"0", {0, 0}}, {"65535", {0xFF, 0xFF}}, {"258", {0x02, 0x01}}, {" 5 ", {5, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SetText(1122, c.typed);
    ClearRequests();
    Click(1121);  // armed
    EXPECT_EQ(Written(kWriteWatchdog), c.sent);
    EXPECT_TRUE(dialog_->HasTimer(1));
    const unsigned value = c.sent[0] + 256u * c.sent[1];
    // A tick of timer 1 shows what the module holds.
    SetText(1122, "typed");
    EXPECT_TRUE(quilltest::WaitUntil([&] { return dialog_->ItemText(1122) == QString::number(value); }));
    Click(1121);  // disarmed
    EXPECT_EQ(Written(kWriteWatchdog), (Bytes{0, 0}));
    EXPECT_FALSE(dialog_->HasTimer(1));
  }
  EXPECT_TRUE(NewLines().isEmpty());
  EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
}

// A time that is no whole number from 0 to 65535 arms nothing: 0 for a text that is no number
// would switch the module's watchdog off, and 70000 would reach it as 4464. Nothing is sent, the
// box goes back unticked, the display timer stays off, and the message names the range.
TEST_F(DioPanelTest, ATimeThatIsNoWholeNumberFrom0To65535SendsNothingAndUnticksTheBox) {
  for (const char* typed : {"70000", "65536", "", "12x", "-1", "abc", "5.5", "99999999999"}) {
    SCOPED_TRACE(std::string("\"") + typed + "\"");
    SetText(1122, typed);
    ClickAfresh(1121);
    ExpectRefused(1122, "请输入一个介于 0 和 65535 之间的整数。");
    EXPECT_FALSE(dialog_->m_chkWatchdog->isChecked());
    EXPECT_FALSE(dialog_->HasTimer(1));
    EXPECT_EQ(dialog_->ItemAs<QLineEdit>(1122)->selectedText(), typed);
  }
}

TEST_F(DioPanelTest, AFailedWatchdogReadLogsItsLineAndKeepsTheTimer) {
  SetText(1122, "9");
  Click(1121);
  rx4070sim::ModbusFault fault;
  fault.function = 3;
  fault.address = kReadWatchdog;
  fault.count = kForever;
  module_.Module().Faults().AddModbusFault(fault);
  ASSERT_TRUE(quilltest::WaitUntil([&] { return NewLines().size() >= 2; }));
  for (const QString& line : NewLines()) EXPECT_TRUE(line.startsWith("0327, Kvlab_WtdGet failed ret = 8")) << line.toStdString();
  EXPECT_TRUE(dialog_->HasTimer(1));
  Click(1121);
  module_.Module().Faults().Clear();
}

// Counts the timer events a dialog receives: the ticks of its window timers.
class TickCounter : public QObject {
 public:
  int ticks = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++ticks;
    return false;
  }
};

TEST_F(PanelTest, TheTimedReadOfAnUnreachableModuleLogsOneLinePerTick) {
  ASSERT_NE(StartUnreachable(), nullptr);
  TickCounter counter;
  dialog_->installEventFilter(&counter);
  Mark();
  Click(1123);
  EXPECT_TRUE(dialog_->HasTimer(0));
  ASSERT_TRUE(quilltest::WaitUntil([&] { return NewLines().size() >= 3; }));
  Click(1123);
  EXPECT_FALSE(dialog_->HasTimer(0));
  quilltest::SettleEvents();
  dialog_->removeEventFilter(&counter);
  const QStringList lines = NewLines();
  EXPECT_EQ(lines.size(), counter.ticks);
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith("Kvlab_DiReadOnce failed ret = 8")) << line.toStdString();
}

}  // namespace
}  // namespace paneltest
