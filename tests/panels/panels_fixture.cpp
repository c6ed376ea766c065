/*
 * Starts the program against the loopback module, drives the dialog's buttons and fields, and
 * reads the module's Modbus event log. Both start helpers call Mark afterwards so a test's
 * NewLines exclude the start's own lines.
 */
#include "panels_fixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace paneltest {

// Null when the simulated module cannot start; Mark and ClearRequests follow Start so the
// connect's reads are not counted as the test's.
CLumoDlg* PanelTest::StartConnected() {
  if (!module_.Start()) return nullptr;
  PointAt(module_);
  Start();
  dialog_ = Dialog(Key(module_));
  Mark();
  ClearRequests();
  return dialog_;
}

// PointAt runs before Stop, so the settings hold the address while nothing answers there.
CLumoDlg* PanelTest::StartUnreachable() {
  if (!module_.Start()) return nullptr;
  PointAt(module_);
  module_.Stop();  // the port stays known, nothing listens on it
  Start();
  dialog_ = Dialog(Key(module_));
  Mark();
  return dialog_;
}

// SettleEvents lets events posted by the handler run before the test checks results.
void PanelTest::Click(int id) {
  QTest::mouseClick(dialog_->ItemAs<QAbstractButton>(id), Qt::LeftButton);
  quilltest::SettleEvents();
}

void PanelTest::SetText(int id, const QString& text) { dialog_->ItemAs<QLineEdit>(id)->setText(text); }

void PanelTest::ClickAfresh(int id) {
  ClearRequests();
  boxes.Clear();
  Mark();
  Click(id);
}

void PanelTest::ExpectRefused(int field, const std::string& message) {
  EXPECT_TRUE(Requests(16).empty()) << Requests(16).size() << " blocks written";
  EXPECT_TRUE(NewLines().isEmpty()) << NewLines().join("|").toStdString();
  EXPECT_EQ(boxes.Texts().join("|").toStdString(), message);
  EXPECT_EQ(dialog_->focusWidget(), dialog_->Item(field));
}

// Address -1 matches any address, so Requests(16) returns every block write.
std::vector<rx4070sim::Event> PanelTest::Requests(int function, int address) const {
  std::vector<rx4070sim::Event> found;
  for (const rx4070sim::Event& event : module_.Module().Log().Events(rx4070sim::EventKind::Modbus)) {
    if (event.function == function && (address < 0 || event.address == address)) found.push_back(event);
  }
  return found;
}

Bytes PanelTest::Written(int address) const {
  const auto writes = Requests(16, address);
  // back() is the newest write, so repeated writes to one address yield only the latest data.
  return writes.empty() ? Bytes() : writes.back().data;
}

// Queues an exception reply for the next count requests of that function and address.
void PanelTest::FailNext(int function, int address, int count) {
  rx4070sim::ModbusFault fault;
  fault.kind = rx4070sim::ModbusFaultKind::Exception;
  fault.function = function;
  fault.address = address;
  fault.count = count;
  module_.Module().Faults().AddModbusFault(fault);
}

}  // namespace paneltest
