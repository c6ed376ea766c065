#pragma once
// The test dialog connected to a simulated module on loopback, with what the panel tests share:
// clicks, new log lines, the module's requests by function and address.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "quillpad_fixture.h"
#include "rx4070sim/constants.h"

namespace paneltest {

using Bytes = std::vector<std::uint8_t>;

class PanelTest : public quilltest::QuillpadTest {
 protected:
  // Starts the program with its automatic connect to module_; the dialog it opens, or null.
  CLumoDlg* StartConnected();
  // Starts the program with settings pointing at a module that does not listen.
  CLumoDlg* StartUnreachable();

  // A push button or check box clicked as the user does; returns when its handler has run.
  void Click(int id);
  void SetText(int id, const QString& text);
  // A click whose requests, message boxes and log lines are told apart from all before it.
  void ClickAfresh(int id);
  // The command of that click was refused at field before anything was sent: no block written,
  // no log line, one message box with the message, the field focused.
  void ExpectRefused(int field, const std::string& message);
  // The log lines written since the last Mark().
  void Mark() { mark_ = static_cast<int>(LogLines().size()); }
  QStringList NewLines() const { return LogLines().mid(mark_); }

  // The module's Modbus requests of a function (and address, -1 for any) since the last clear.
  std::vector<rx4070sim::Event> Requests(int function, int address = -1) const;
  // Data of the last function-16 write to address; empty when there was none.
  Bytes Written(int address) const;
  void ClearRequests() { module_.Module().Log().Clear(); }
  rx4070sim::ModuleState& State() { return module_.Module().State(); }
  void FailNext(int function, int address, int count = 1);

  mutable quilltest::LoopbackModule module_;
  CLumoDlg* dialog_ = nullptr;
  int mark_ = 0;
};

}  // namespace paneltest
