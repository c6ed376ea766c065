// The test dialog's frame against simulated modules: channel boxes and lists, the connect
// toggle and its titles, a failed connect, the serial connect whose port cannot be opened and
// what it leaves on a line shared with other modules, the save of the device settings file,
// the close, "already close" and Esc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "quillpad_fixture.h"
#include "rx4070sim/rtu_line.h"

namespace quilltest {
namespace {

void Click(dialogkit::Dialog& dialog, int id) {
  QTest::mouseClick(dialog.ItemAs<QPushButton>(id), Qt::LeftButton);
  SettleEvents();
}

QString Title(const QString& key, const char* state) { return key + ":" + QString::fromUtf8(state); }

class LumoDlgTest : public QuillpadTest {
 protected:
  // Starts with the automatic connect to module and returns its test dialog.
  CLumoDlg* StartConnected(LoopbackModule& module) {
    if (!module.Start()) return nullptr;
    PointAt(module);
    Start();
    return Dialog(Key(module));
  }
  QStringList GetErrorCodeLines() const { return FrameLogLines().filter("Kvlab_GetErrorCode"); }
};

TEST_F(LumoDlgTest, ARX4070GetsFortyBoxesOfEachKindAndTheChannelLists) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->objectName(), "102");
  EXPECT_EQ(dialog->m_nDiCount, 40);
  EXPECT_EQ(dialog->m_nDoCount, 40);
  EXPECT_EQ(dialog->m_doState, std::vector<std::uint8_t>(40, 0));
  ASSERT_EQ(dialog->m_diBoxes.size(), 40u);
  ASSERT_EQ(dialog->m_doBoxes.size(), 40u);
  auto* start = dialog->ItemAs<QComboBox>(1010);
  auto* count = dialog->ItemAs<QComboBox>(1011);
  ASSERT_EQ(start->count(), 40);
  ASSERT_EQ(count->count(), 40);
  for (int i = 0; i < 40; ++i) {
    const auto index = static_cast<std::size_t>(i);
    EXPECT_EQ(dialog->m_diBoxes[index], dialog->Item(1035 + i));
    EXPECT_EQ(dialog->m_doBoxes[index], dialog->Item(1076 + i));
    EXPECT_EQ(dialog->m_diBoxes[index]->text(), QString("DI%1").arg(i));
    EXPECT_FALSE(dialog->m_diBoxes[index]->isEnabled());
    EXPECT_EQ(dialog->m_doBoxes[index]->text(), QString("DO%1").arg(i));
    EXPECT_EQ(start->itemText(i), QString("DI%1").arg(i));
    EXPECT_EQ(count->itemText(i), QString::number(i + 1));
  }
  EXPECT_EQ(dialog->ItemAs<QComboBox>(1124)->currentIndex(), 0);
  EXPECT_EQ(dialog->ItemText(1122), "5");
  EXPECT_EQ(dialog->ItemText(1130), "1");
  EXPECT_EQ(dialog->ItemText(1134), "500");
  EXPECT_EQ(dialog->ItemText(1135), "0");
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("断开"));
  EXPECT_TRUE(dialog->m_bConnected);
  EXPECT_TRUE(dialog->m_bConnectRequested);
}

TEST_F(LumoDlgTest, TheToggleDisconnectsAndConnectsWithItsTitles) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  const QString key = Key(module);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接成功"));

  Click(*dialog, 1118);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接断开"));
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("连接"));
  EXPECT_FALSE(dialog->m_bConnected);
  EXPECT_FALSE(dialog->m_bConnectRequested);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 0; }));

  Click(*dialog, 1118);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接成功"));
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("断开"));
  EXPECT_TRUE(dialog->m_bConnected);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
  EXPECT_TRUE(FrameLogLines().isEmpty()) << FrameLogLines().join("|").toStdString();
}

TEST_F(LumoDlgTest, AFailedConnectLogsTheCodeOnceAndASecondClickTriesAgain) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  const QString key = Key(module);
  Click(*dialog, 1118);  // disconnect
  module.Stop();

  Click(*dialog, 1118);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接失败"));
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("连接"));
  EXPECT_FALSE(dialog->m_bConnected);
  EXPECT_TRUE(dialog->m_bConnectRequested);
  ASSERT_EQ(FrameLogLines().size(), 1);
  EXPECT_TRUE(FrameLogLines()[0].startsWith("0432, Kvlab_GetErrorCode: 8")) << FrameLogLines()[0].toStdString();

  // The connect left the device reconnecting: once it has reached the module again, the next
  // click finds it connected.
  ASSERT_TRUE(module.Start());
  ASSERT_TRUE(WaitUntil([&] { return Kvlab_GetErrorCode(dialog->m_hDevice) == 0; }));
  Click(*dialog, 1118);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接成功"));
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("断开"));
  EXPECT_EQ(GetErrorCodeLines().size(), 1);
}

TEST_F(LumoDlgTest, AnAutomaticConnectThatFailsLeavesTheDialogOpenAndDisconnectedAtClose) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  module.Stop();  // the port stays known, nothing listens on it
  Start();
  CLumoDlg* dialog = Dialog(Key(module));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), Title(Key(module), "连接失败"));
  EXPECT_EQ(GetErrorCodeLines().size(), 1);
  dialog->close();
  EXPECT_FALSE(dialog->m_bConnectRequested);
  EXPECT_EQ(dialog->m_hDevice, nullptr);
  EXPECT_TRUE(info_->m_mapDevice.empty());
}

TEST_F(LumoDlgTest, ASerialPortThatCannotBeOpenedIsAFailedConnect) {
  const std::string port = folder_ / "no-such-tty";
  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", port},
                 {"BaudRate", "9600"}, {"Parity", "N"}, {"StopBits", "1"}, {"DeviceId", "1"}});
  Start();
  const QString key = QString("RX4070,1,%1,9600,N,1").arg(QString::fromStdString(port));
  CLumoDlg* dialog = Dialog(key);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->m_strAddress, QString::fromStdString(port));
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接失败"));
  EXPECT_EQ(dialog->ItemText(1118), QString::fromUtf8("连接"));
  EXPECT_FALSE(dialog->m_bConnected);
  EXPECT_FALSE(dialog->m_bConnectRequested);
  EXPECT_EQ(FrameLogLines(), QStringList{"0432, Kvlab_NeedConnect: 80000010"});
}

// Modules 1, 2 and 3 on one line. Device 1 is tried before the port is there; its dialog, once
// closed, must not give back a connect that kvlab never counted, or it would take the count of
// device 2: the port's connection would be forgotten while device 2 uses it, device 3 would
// open a second one, and one would stay open after the last close.
TEST_F(LumoDlgTest, AFailedSerialConnectLeavesNothingToDisconnectOnASharedLine) {
  SerialModules line{1, 2, 3};
  ASSERT_TRUE(line.Start());
  auto programOpen = [&] { return line.ProgramOpen(); };
  auto module = [&](int slave) -> rx4070sim::SimModule& { return line.Module(slave); };

  const std::string port = folder_ / "ttyLATE";
  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", port},
                 {"BaudRate", "9600"}, {"Parity", "N"}, {"StopBits", "1"}, {"DeviceId", "1"}});
  auto key = [&](int slave) {
    return QString("RX4070,%1,%2,9600,N,1").arg(slave).arg(QString::fromStdString(port));
  };
  auto connect = [&](int slave) {
    info_->ItemAs<QLineEdit>(1025)->setText(QString::number(slave));
    Click(*info_, 1012);
    return Dialog(key(slave));
  };
  // The device reads its inputs through its dialog: the request arrives at its own module with
  // its slave id, and the dialog shows that module's inputs.
  auto expectReaches = [&](CLumoDlg& dialog, int slave) {
    SCOPED_TRACE(slave);
    module(slave).State().SetInputs({});
    module(slave).State().SetInput(slave, true);
    module(slave).Log().Clear();
    Click(dialog, 1116);
    const auto requests = module(slave).Log().Events(rx4070sim::EventKind::Modbus);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].slave, slave);
    EXPECT_EQ(requests[0].function, 2);
    EXPECT_EQ(dialog.m_editDiHex->text(), QString::asprintf("%010llX", 1ull << slave));
  };

  Start();  // the automatic connect of device 1: the port is not there yet
  CLumoDlg* first = Dialog(key(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), Title(key(1), "连接失败"));
  EXPECT_FALSE(first->m_bConnectRequested);
  EXPECT_EQ(programOpen(), 0);

  ASSERT_EQ(symlink(line.Path().c_str(), port.c_str()), 0);
  CLumoDlg* second = connect(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->windowTitle(), Title(key(2), "连接成功"));
  EXPECT_EQ(programOpen(), 1);

  first->close();
  EXPECT_EQ(first->m_hDevice, nullptr);
  EXPECT_EQ(programOpen(), 1);
  expectReaches(*second, 2);

  CLumoDlg* third = connect(3);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->windowTitle(), Title(key(3), "连接成功"));
  EXPECT_EQ(programOpen(), 1);
  expectReaches(*third, 3);
  expectReaches(*second, 2);
  EXPECT_TRUE(module(1).Log().Events(rx4070sim::EventKind::Modbus).empty());

  second->close();
  EXPECT_EQ(programOpen(), 1);
  expectReaches(*third, 3);
  third->close();
  EXPECT_EQ(programOpen(), 0);
  EXPECT_EQ(FrameLogLines(), QStringList{"0432, Kvlab_NeedConnect: 80000010"})
      << FrameLogLines().join("|").toStdString();
  unlink(port.c_str());
}

TEST_F(LumoDlgTest, ASerialModuleOnAPseudoTerminalConnects) {
  rx4070sim::SimModule module;
  rx4070sim::RtuLine line;
  ASSERT_TRUE(line.AddModule(module));
  std::string error;
  ASSERT_TRUE(line.Start(&error)) << error;
  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", line.DevicePath()},
                 {"BaudRate", "9600"}, {"Parity", "N"}, {"StopBits", "1"}, {"DeviceId", "1"}});
  Start();
  const QString key =
      QString("RX4070,1,%1,9600,N,1").arg(QString::fromStdString(line.DevicePath()));
  CLumoDlg* dialog = Dialog(key);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接成功"));
  EXPECT_TRUE(FrameLogLines().isEmpty()) << FrameLogLines().join("|").toStdString();
  CloseInfo();
  EXPECT_EQ(dialog->m_hDevice, nullptr);
}

TEST_F(LumoDlgTest, TheSaveButtonWritesTheDeviceSettingsFileUnderItsDefaultName) {
  LoopbackModule module("127.0.0.77");
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  const std::string path = ProgramDir() + "kvdevice/rx4070_127.0.0.77.ini";
  std::remove(path.c_str());
  Click(*dialog, 1119);
  const std::string written = testing_support::ReadFile(path);
  std::remove(path.c_str());
  EXPECT_NE(written.find("IP=127.0.0.77\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("CmdPort=" + std::to_string(module.Port()) + "\r\n"), std::string::npos);
  EXPECT_NE(written.find("NeedConnect=1\r\n"), std::string::npos);
  EXPECT_TRUE(FrameLogLines().isEmpty());
}

TEST_F(LumoDlgTest, AClosedDialogLogsAlreadyCloseExactlyOnceAtExit) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  const QString key = Key(module);
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->m_hDevice, nullptr);
  EXPECT_EQ(info_->m_mapDevice.count(key), 0u);
  EXPECT_EQ(Dialog(key), dialog);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 0; }));
  EXPECT_TRUE(FrameLogLines().isEmpty());

  CloseInfo();
  EXPECT_EQ(CountLog(key + " already close"), 1);
  EXPECT_EQ(FrameLogLines().size(), 1);
}

TEST_F(LumoDlgTest, AConnectAfterACloseOpensANewDialogForTheSameString) {
  LoopbackModule module;
  CLumoDlg* first = StartConnected(module);
  ASSERT_NE(first, nullptr);
  first->close();
  QTest::mouseClick(info_->ItemAs<QPushButton>(1012), Qt::LeftButton);
  SettleEvents();
  CLumoDlg* second = Dialog(Key(module));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(info_->m_pLastDlg, second);
  EXPECT_TRUE(second->m_bConnected);
  CloseInfo();
  // The first dialog has left the map: it gets no close at exit and logs nothing.
  EXPECT_TRUE(FrameLogLines().isEmpty()) << FrameLogLines().join("|").toStdString();
}

// Enter (or the keypad's Enter) on a push button presses that button and the dialog stays.
// Anywhere else Enter is the OK command: the dialog is hidden without its close handling, and
// the module stays connected.
TEST_F(LumoDlgTest, EnterPressesAFocusedButtonAndIsTheOkCommandElsewhere) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  const QString key = Key(module);
  module.Module().Log().Clear();
  ASSERT_TRUE(PressKey(dialog->Item(1116), Qt::Key_Return));
  EXPECT_TRUE(dialog->isVisible());
  const auto reads = module.Module().Log().Events(rx4070sim::EventKind::Modbus);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].function, 2);
  ASSERT_TRUE(PressKey(dialog->Item(1118), Qt::Key_Enter, Qt::KeypadModifier));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接断开"));
  ASSERT_TRUE(PressKey(dialog->Item(1118), Qt::Key_Return));
  EXPECT_EQ(dialog->windowTitle(), Title(key, "连接成功"));

  const struct {
    int id;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } elsewhere[] = {
      {1134, Qt::Key_Return, Qt::NoModifier},     // edit field
      {1130, Qt::Key_Enter, Qt::KeypadModifier},  // edit field
      {1129, Qt::Key_Return, Qt::NoModifier},     // combo box
      {1124, Qt::Key_Enter, Qt::KeypadModifier},  // drop-down list
      {1123, Qt::Key_Return, Qt::NoModifier},     // check box
  };
  for (const auto& c : elsewhere) {
    SCOPED_TRACE(c.id);
    dialog->show();
    module.Module().Log().Clear();
    ASSERT_TRUE(PressKey(dialog->Item(c.id), c.key, c.modifiers));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog->m_bConnected);
    EXPECT_FALSE(dialog->HasTimer(0));
    EXPECT_EQ(info_->m_mapDevice.count(key), 1u);
    EXPECT_TRUE(module.Module().Log().Events(rx4070sim::EventKind::Modbus).empty());
  }
  EXPECT_EQ(module.Connections(), 1);
}

TEST_F(LumoDlgTest, EscHidesTheDialogAndKeepsTheModuleConnected) {
  LoopbackModule module;
  CLumoDlg* dialog = StartConnected(module);
  ASSERT_NE(dialog, nullptr);
  dialog->SetTimer(0, 1000);
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(dialog->m_bConnected);
  EXPECT_TRUE(dialog->HasTimer(0));
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
  EXPECT_EQ(info_->m_mapDevice.count(Key(module)), 1u);

  QTest::mouseClick(info_->ItemAs<QPushButton>(1012), Qt::LeftButton);
  SettleEvents();
  EXPECT_EQ(FrameLogLines(), QStringList{Key(module) + " already connected"});

  // The connection dialog's close still reaches it: disconnected, timers gone, handle deleted.
  CloseInfo();
  EXPECT_FALSE(dialog->HasTimer(0));
  EXPECT_EQ(dialog->m_hDevice, nullptr);
  EXPECT_EQ(CountLog(Key(module) + " already close"), 0);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 0; }));
}

}  // namespace
}  // namespace quilltest
