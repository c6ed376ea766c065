#pragma once
// The real dialogs in-process: a settings folder of the test's own (the program's folder for
// "quillpadconfig.txt"), simulated modules on loopback, and the connection dialog started as
// the program starts it, but shown without a modal loop so that the test can drive it.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui_support.h"
#include "info_dlg.h"
#include "lumo_dlg.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/rtu_line.h"
#include "rx4070sim/sim_module.h"
#include "test_support.h"

namespace quilltest {

// One simulated module served on a loopback address, port chosen by the system.
class LoopbackModule {
 public:
  explicit LoopbackModule(const std::string& address = "127.0.0.1");
  bool Start();
  void Stop() { server_.Stop(); }
  int Port() const { return port_; }
  const std::string& Address() const { return address_; }
  int Connections() const { return server_.ConnectionCount(); }
  rx4070sim::SimModule& Module() { return module_; }

 private:
  std::string address_;
  rx4070sim::SimModule module_;
  rx4070sim::NetworkServer server_;
  int port_ = 0;
};

// Simulated modules on one serial line (a pseudo-terminal that keeps a real line's time), one per
// slave id, and what the program holds open on the line's port.
class SerialModules {
 public:
  explicit SerialModules(std::initializer_list<int> slaves);
  // Starts the line; false, with a failure, when it does not start.
  bool Start();
  rx4070sim::SimModule& Module(int slave) { return *modules_.at(slave); }
  rx4070sim::RtuLine& Line() { return line_; }
  std::string Path() const { return line_.DevicePath(); }
  // The descriptors open on the port beyond the line's own.
  int ProgramOpen() const;

 private:
  std::map<int, std::unique_ptr<rx4070sim::SimModule>> modules_;
  rx4070sim::RtuLine line_;
  int lineOwn_ = 0;
};

// The folder the test program runs from: its driver folder kvdevice/ holds the real plug-in.
std::string ProgramDir();

class QuillpadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes keys of section "Product" (and others, as "Section/Key") into the settings file.
  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& keys);
  // Settings that make the automatic connect reach the module over Ethernet.
  void PointAt(const LoopbackModule& module);
  static QString Key(const LoopbackModule& module, const char* product = "RX4070");

  // The connection dialog's start, as the program runs it, then shown.
  CInfoDlg& Start();
  // The close command of the connection dialog.
  void CloseInfo();
  CLumoDlg* Dialog(const QString& key) const;
  QStringList LogLines() const;
  // The log lines without those of the settings reads that every connect and start make.
  QStringList FrameLogLines() const;
  // Log lines that equal line.
  int CountLog(const QString& line) const;
  // The visible test dialogs.
  int VisibleTestDialogs() const;

  const std::string& SettingsPath() const { return settingsPath_; }
  std::string ReadSettings() const { return testing_support::ReadFile(settingsPath_); }

  MessageBoxAnswerer boxes;
  testing_support::TempFolder folder_;
  std::string settingsPath_;
  std::unique_ptr<CInfoDlg> info_;
};

}  // namespace quilltest
