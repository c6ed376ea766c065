/*
 * Fixtures that run the real connection dialog in-process against simulated modules, either served
 * on loopback or on a serial line. SetUp points the module folder at a per-test temporary folder,
 * so the dialog reads its quillpadconfig.txt from there. Tests then write settings, call Start and
 * inspect the dialog map and log. TearDown closes any open dialog, processes pending events, and
 * only then clears the module folder.
 */
#include "quillpad_fixture.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include "dialogkit/private_profile.h"
#include "module_dir.h"

namespace quilltest {

// The server is built from module_, which works because module_ is declared before server_. Port 0
// lets the system choose the port.
LoopbackModule::LoopbackModule(const std::string& address)
    : address_(address), server_(module_, rx4070sim::NetworkOptions{address, 0, false}) {}

bool LoopbackModule::Start() {
  std::string error;
  const bool started = server_.Start(&error);
  if (!started) ADD_FAILURE() << "simulated module: " << error;
  // The chosen port is known only after the server starts, so Key and PointAt must be called after
  // Start.
  port_ = server_.Port();
  return started;
}

SerialModules::SerialModules(std::initializer_list<int> slaves) {
  for (int slave : slaves) {
    rx4070sim::ModuleConfig config;
    config.slaveId = slave;
    modules_[slave] = std::make_unique<rx4070sim::SimModule>(config);
  }
}

bool SerialModules::Start() {
  for (auto& [slave, module] : modules_) {
    // Every module is attached before the line starts. The first one that cannot be attached ends
    // Start with a failure.
    if (!line_.AddModule(*module)) {
      ADD_FAILURE() << "no module " << slave << " on the line";
      return false;
    }
  }
  std::string error;
  if (!line_.Start(&error)) {
    ADD_FAILURE() << "serial line: " << error;
    return false;
  }
  // Records how many descriptors the line itself holds on the device, so ProgramOpen can subtract
  // them. For example, 3 open with 2 of them the line's own gives 1 for the program.
  lineOwn_ = testing_support::OpenDescriptorsOn(line_.DevicePath());
  return true;
}

int SerialModules::ProgramOpen() const { return testing_support::OpenDescriptorsOn(line_.DevicePath()) - lineOwn_; }

std::string ProgramDir() { return testing_support::ProgramFolder(); }

void QuillpadTest::SetUp() {
  EnsureApplication();
  SetModuleDirForTesting(folder_.path() + "/");
  settingsPath_ = folder_ / "quillpadconfig.txt";
}

void QuillpadTest::TearDown() {
  // The real close path disconnects and deletes whatever the test left open.
  if (info_) CloseInfo();
  info_.reset();
  // Pending events run before the module folder is reset.
  SettleEvents();
  SetModuleDirForTesting("");
}

void QuillpadTest::WriteSettings(const std::vector<std::pair<std::string, std::string>>& keys) {
  for (const auto& [name, value] : keys) {
    const std::size_t slash = name.find('/');
    // Only the first slash splits the name. "infoDlg/left" becomes section infoDlg and key left,
    // and a name with no slash goes to section Product.
    const std::string section = slash == std::string::npos ? "Product" : name.substr(0, slash);
    const std::string key = slash == std::string::npos ? name : name.substr(slash + 1);
    dialogkit::WritePrivateProfileString(section, key, value, settingsPath_);
  }
}

void QuillpadTest::PointAt(const LoopbackModule& module) {
  WriteSettings({{"ProductName", "RX4070"},
                 {"IP", module.Address()},
                 {"CmdPort", std::to_string(module.Port())},
                 {"ConnType", "0"}});
}

QString QuillpadTest::Key(const LoopbackModule& module, const char* product) {
  return QString("%1,%2,%3")
      .arg(product, QString::fromStdString(module.Address()))
      .arg(module.Port());
}

CInfoDlg& QuillpadTest::Start() {
  info_ = std::make_unique<CInfoDlg>();
  info_->Create();
  info_->show();
  SettleEvents();
  return *info_;
}

void QuillpadTest::CloseInfo() {
  info_->SendClose();
  SettleEvents();
}

CLumoDlg* QuillpadTest::Dialog(const QString& key) const {
  // Requires Start to have been called. Gives null when no dialog is open under the key.
  const auto found = info_->m_mapDlg.find(key);
  return found == info_->m_mapDlg.end() ? nullptr : found->second;
}

QStringList QuillpadTest::LogLines() const {
  // A dialog without a log widget yields an empty list rather than a crash.
  if (!info_->m_log) return {};
  return info_->m_log->toPlainText().split('\n', Qt::SkipEmptyParts);
}

QStringList QuillpadTest::FrameLogLines() const {
  static const QStringList reads{QString::fromUtf8("网络参数读取成功"), QString::fromUtf8("采集参数读取成功"),
                                 QString::fromUtf8("串口参数读取成功")};
  QStringList lines;
  for (const QString& line : LogLines()) {
    // Lines are dropped by exact match for the settings-read messages, and by prefix for the RTU
    // parameter read error.
    if (!reads.contains(line) && !line.startsWith("Kvlab_ReadClientRtuParam error:")) lines << line;
  }
  return lines;
}

int QuillpadTest::CountLog(const QString& line) const {
  int count = 0;
  for (const QString& logged : LogLines()) count += logged == line ? 1 : 0;
  return count;
}

int QuillpadTest::VisibleTestDialogs() const {
  int count = 0;
  // The test dialog has no meta-object of its own: told apart from other dialogs by its type.
  for (QDialog* child : info_->findChildren<QDialog*>()) {
    if (dynamic_cast<CLumoDlg*>(child) && child->isVisible()) ++count;
  }
  return count;
}

}  // namespace quilltest
