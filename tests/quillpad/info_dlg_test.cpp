// The connection dialog against simulated modules on loopback: start with a settings file,
// product list, automatic connect, connection strings, several connections, the settings file
// written on close, window positions, Esc, and the log pane.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

#include "dialogkit/private_profile.h"
#include "lumo_app.h"
#include "quillpad_fixture.h"

using dialogkit::GetPrivateProfileInt;
using dialogkit::GetPrivateProfileString;

namespace quilltest {
namespace {

QComboBox* Combo(CInfoDlg& info, int id) { return info.ItemAs<QComboBox>(id); }

void Click(dialogkit::Dialog& dialog, int id) {
  QTest::mouseClick(dialog.ItemAs<QPushButton>(id), Qt::LeftButton);
  SettleEvents();
}

class InfoDlgTest : public QuillpadTest {};

TEST_F(InfoDlgTest, StartsWithTheSavedSettingsAndOpensTheTestDialogOfTheAutomaticConnect) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  WriteSettings({{"PortName", "/dev/quill-none"}, {"BaudRate", "19200"}, {"Parity", "O"},
                 {"StopBits", "2"}, {"DeviceId", "7"}, {"LocalIP", "10.9.9.9"}});
  CInfoDlg& info = Start();

  // Only the product whose driver loads: the driver folder also holds a file that is no driver.
  ASSERT_EQ(Combo(info, 1055)->count(), 1);
  EXPECT_EQ(Combo(info, 1055)->itemText(0), "RX4070");
  EXPECT_EQ(info.windowTitle(), QString::fromUtf8("Tavi测试程序"));

  EXPECT_EQ(Combo(info, 1055)->currentText(), "RX4070");
  EXPECT_EQ(Combo(info, 1109)->currentText(), QString::fromStdString(module.Address()));
  EXPECT_EQ(info.ItemText(1075), QString::number(module.Port()));
  EXPECT_EQ(Combo(info, 1056)->currentIndex(), 0);
  EXPECT_EQ(Combo(info, 1061)->currentText(), "/dev/quill-none");
  EXPECT_EQ(Combo(info, 1064)->currentText(), "19200");
  EXPECT_EQ(Combo(info, 1062)->currentText(), "O");
  EXPECT_EQ(Combo(info, 1063)->currentText(), "2");
  EXPECT_EQ(info.ItemText(1025), "7");
  EXPECT_EQ(Combo(info, 1036)->currentText(), "10.9.9.9");

  const QString key = Key(module);
  EXPECT_EQ(info.GetConnectString(), key);
  ASSERT_EQ(info.m_mapDevice.count(key), 1u);
  CLumoDlg* dialog = Dialog(key);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(info.m_pLastDlg, dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->m_hDevice, info.m_mapDevice[key]);
  EXPECT_EQ(dialog->m_strAddress, QString::fromStdString(module.Address()));
  EXPECT_EQ(dialog->windowTitle(), key + QString::fromUtf8(":连接成功"));
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
  EXPECT_TRUE(FrameLogLines().isEmpty()) << FrameLogLines().join("|").toStdString();
  EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(InfoDlgTest, TheSavedProductNameIsShownExactlyAndAFailedCreationIsLogged) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  // "RX40" begins the listed "RX4070" but names a product without a driver.
  WriteSettings({{"ProductName", "RX40"}});
  CInfoDlg& info = Start();
  EXPECT_EQ(Combo(info, 1055)->currentText(), "RX40");
  EXPECT_EQ(FrameLogLines(), QStringList{"Kvlab_Create error:8000000b"});
  EXPECT_TRUE(info.m_mapDevice.empty());
  EXPECT_TRUE(info.m_mapDlg.empty());
  EXPECT_EQ(info.m_pLastDlg, nullptr);
}

TEST_F(InfoDlgTest, ConnectionStringsFollowTheConnectionType) {
  const struct {
    const char* connType;
    const char* expected;
  } cases[] = {
      {"1", "RX4070,3,/dev/quill-none,19200,E,2"},
      {"5", "RX4070,3,/dev/quill-none,19200,E,2"},  // no selection: the serial form
      {"0", "RX4070,127.0.0.1,1"},
  };
  for (const auto& c : cases) {
    WriteSettings({{"ProductName", "RX4070"}, {"IP", "127.0.0.1"}, {"CmdPort", "1"},
                   {"ConnType", c.connType}, {"DeviceId", "3"}, {"PortName", "/dev/quill-none"},
                   {"BaudRate", "19200"}, {"Parity", "E"}, {"StopBits", "2"}});
    CInfoDlg& info = Start();
    EXPECT_EQ(info.GetConnectString(), c.expected) << c.connType;
    EXPECT_EQ(info.m_mapDlg.count(c.expected), 1u) << c.connType;
    CloseInfo();
    info_.reset();
  }
}

TEST_F(InfoDlgTest, ASecondConnectOfTheSameStringIsRefused) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = Start();
  Click(info, 1012);
  EXPECT_EQ(FrameLogLines(), QStringList{Key(module) + " already connected"});
  EXPECT_EQ(info.m_mapDlg.size(), 1u);
  EXPECT_EQ(VisibleTestDialogs(), 1);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
}

TEST_F(InfoDlgTest, TwoConnectionsAtOnceAreBothClosedWithTheConnectionDialog) {
  LoopbackModule first;
  LoopbackModule second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  PointAt(first);
  CInfoDlg& info = Start();
  info.ItemAs<QLineEdit>(1075)->setText(QString::number(second.Port()));
  Click(info, 1012);
  // The same module under a product text in other letter case is a connection of its own.
  Combo(info, 1055)->setEditText("rx4070");
  Click(info, 1012);

  const QString third = Key(second, "rx4070");
  EXPECT_EQ(info.m_mapDevice.size(), 3u);
  EXPECT_EQ(VisibleTestDialogs(), 3);
  EXPECT_EQ(info.m_pLastDlg, Dialog(third));
  for (const QString& key : {Key(first), Key(second), third}) {
    ASSERT_NE(Dialog(key), nullptr) << key.toStdString();
    EXPECT_EQ(Dialog(key)->windowTitle(), key + QString::fromUtf8(":连接成功"));
  }
  EXPECT_TRUE(WaitUntil([&] { return first.Connections() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return second.Connections() == 2; }));

  CloseInfo();
  EXPECT_TRUE(info.m_mapDevice.empty());
  EXPECT_EQ(VisibleTestDialogs(), 0);
  EXPECT_FALSE(info.isVisible());
  for (const auto& [key, dialog] : info.m_mapDlg) EXPECT_EQ(dialog->m_hDevice, nullptr);
  EXPECT_TRUE(FrameLogLines().filter("already close").isEmpty());
  EXPECT_TRUE(WaitUntil([&] { return first.Connections() == 0 && second.Connections() == 0; }));
}

TEST_F(InfoDlgTest, CloseWritesTheMembersAsLastTakenAndBothWindowPositions) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = Start();
  CLumoDlg* dialog = Dialog(Key(module));
  ASSERT_NE(dialog, nullptr);
  info.move(40, 30);
  dialog->move(500, 60);
  // Typed after the last connect: not taken, so not saved.
  Combo(info, 1109)->setEditText("127.0.0.99");
  info.ItemAs<QLineEdit>(1025)->setText("9");
  CloseInfo();

  const std::string path = SettingsPath();
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", path), module.Address());
  EXPECT_EQ(GetPrivateProfileInt("Product", "CmdPort", 0, path), module.Port());
  EXPECT_EQ(GetPrivateProfileInt("Product", "DeviceId", 0, path), 1);
  EXPECT_EQ(GetPrivateProfileString("Product", "ProductName", "", path), "RX4070");
  EXPECT_EQ(GetPrivateProfileString("Product", "PortName", "", path), "COM1");
  EXPECT_EQ(GetPrivateProfileString("Product", "BaudRate", "", path), "9600");
  EXPECT_EQ(GetPrivateProfileString("Product", "Parity", "", path), "N");
  EXPECT_EQ(GetPrivateProfileString("Product", "StopBits", "", path), "1");
  EXPECT_EQ(GetPrivateProfileInt("Product", "ConnType", 9, path), 0);
  EXPECT_EQ(GetPrivateProfileInt("infoDlg", "left", 0, path), 40);
  EXPECT_EQ(GetPrivateProfileInt("infoDlg", "top", 0, path), 30);
  EXPECT_EQ(GetPrivateProfileInt("_LumoDlg", "left", 0, path), 500);
  EXPECT_EQ(GetPrivateProfileInt("_LumoDlg", "top", 0, path), 60);
}

TEST_F(InfoDlgTest, WithoutATestDialogTheSavedPositionOfTheLastOneStays) {
  WriteSettings({{"ProductName", "RX40"}, {"IP", "127.0.0.1"}, {"CmdPort", "1"},
                 {"_LumoDlg/left", "321"}, {"_LumoDlg/top", "123"}});
  Start();
  CloseInfo();
  EXPECT_EQ(GetPrivateProfileInt("_LumoDlg", "left", 0, SettingsPath()), 321);
  EXPECT_EQ(GetPrivateProfileInt("_LumoDlg", "top", 0, SettingsPath()), 123);
}

TEST_F(InfoDlgTest, WindowPositionsAreRestored) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  WriteSettings({{"infoDlg/left", "120"}, {"infoDlg/top", "80"}, {"_LumoDlg/left", "400"},
                 {"_LumoDlg/top", "90"}});
  CInfoDlg& info = Start();
  EXPECT_EQ(info.pos(), QPoint(120, 80));
  ASSERT_NE(info.m_pLastDlg, nullptr);
  EXPECT_EQ(info.m_pLastDlg->pos(), QPoint(400, 90));
}

// Saved positions at which the title bars would be on no screen (the platform's one screen):
// each dialog's frame comes onto the screen, whole where it fits, by the size it has when shown.
TEST_F(InfoDlgTest, WindowPositionsOffTheScreenComeOntoIt) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  WriteSettings({{"infoDlg/left", "5000"}, {"infoDlg/top", "5000"}, {"_LumoDlg/left", "-3000"},
                 {"_LumoDlg/top", "-3000"}});
  CInfoDlg& info = Start();
  ASSERT_NE(info.m_pLastDlg, nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto expectOn = [&](QWidget& window, const QPoint& corner) {
    const bool there = WaitUntil([&] { return window.frameGeometry().topLeft() == corner; });
    EXPECT_TRUE(there) << window.frameGeometry().x() << "," << window.frameGeometry().y() << " not " << corner.x()
                       << "," << corner.y();
  };
  // The connection dialog fits: it stands in the lower right corner.
  ASSERT_TRUE(info.frameGeometry().width() <= screen.width() && info.frameGeometry().height() <= screen.height());
  expectOn(info, screen.bottomRight() - QPoint(info.frameGeometry().width(), info.frameGeometry().height()) +
                     QPoint(1, 1));
  expectOn(*info.m_pLastDlg, screen.topLeft());
}

// A frame whose title bar reaches 60 pixels onto the screen stays where the file says (here no
// window manager moves it by rules of its own).
TEST_F(InfoDlgTest, AFrameWithPartOfItsTitleBarOnTheScreenStaysWhereTheFileSays) {
  WriteSettings({{"ProductName", "RX40"}, {"IP", "127.0.0.1"}, {"CmdPort", "1"}});
  const int width = Start().frameGeometry().width();
  CloseInfo();
  info_.reset();
  const QPoint saved(60 - width, 100);
  WriteSettings({{"infoDlg/left", std::to_string(saved.x())}, {"infoDlg/top", std::to_string(saved.y())}});
  CInfoDlg& info = Start();
  EXPECT_EQ(info.frameGeometry().width(), width);
  EXPECT_EQ(info.frameGeometry().topLeft(), saved);
}

TEST_F(InfoDlgTest, EscEndsTheDialogWithoutWritingTheSettingsOrClosingTheTestDialogs) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  const std::string before = ReadSettings();
  CInfoDlg& info = Start();
  QTest::keyClick(&info, Qt::Key_Escape);
  EXPECT_FALSE(info.isVisible());
  EXPECT_EQ(info.result(), QDialog::Rejected);
  EXPECT_EQ(ReadSettings(), before);
  EXPECT_EQ(info.m_mapDevice.size(), 1u);
  EXPECT_TRUE(Dialog(Key(module))->m_bConnected);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
}

// Enter (or the keypad's Enter) on a push button presses that button: the dialog stays, with
// what the button did. Anywhere else Enter is the OK command, which ends the dialog once the
// values pass, without the close handling: no settings written, the test dialogs left as they are.
TEST_F(InfoDlgTest, EnterPressesAFocusedButtonAndIsTheOkCommandElsewhere) {
  LoopbackModule module;
  LoopbackModule second;
  ASSERT_TRUE(module.Start());
  ASSERT_TRUE(second.Start());
  PointAt(module);
  {
    CInfoDlg& info = Start();
    info.ItemAs<QLineEdit>(1075)->setText(QString::number(second.Port()));
    ASSERT_TRUE(PressKey(info.Item(1012), Qt::Key_Return));
    EXPECT_TRUE(info.isVisible());
    ASSERT_NE(Dialog(Key(second)), nullptr);
    EXPECT_TRUE(Dialog(Key(second))->m_bConnected);
    EXPECT_EQ(info.m_mapDevice.size(), 2u);
    ASSERT_FALSE(info.m_log->toPlainText().isEmpty());
    ASSERT_TRUE(PressKey(info.Item(1013), Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(info.m_log->toPlainText().isEmpty());
    CloseInfo();
    info_.reset();
  }

  const struct {
    int id;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } elsewhere[] = {
      {1075, Qt::Key_Return, Qt::NoModifier},      // edit field
      {1025, Qt::Key_Enter, Qt::KeypadModifier},   // edit field
      {1109, Qt::Key_Return, Qt::NoModifier},      // combo box
      {1056, Qt::Key_Enter, Qt::KeypadModifier},   // combo box
      {1010, Qt::Key_Return, Qt::NoModifier},      // log pane
  };
  for (const auto& c : elsewhere) {
    SCOPED_TRACE(c.id);
    PointAt(module);
    const std::string before = ReadSettings();
    CInfoDlg& info = Start();
    ASSERT_TRUE(PressKey(info.Item(c.id), c.key, c.modifiers));
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(info.result(), QDialog::Accepted);
    EXPECT_EQ(ReadSettings(), before);
    EXPECT_EQ(info.m_mapDevice.size(), 1u);
    EXPECT_TRUE(Dialog(Key(module))->m_bConnected);
    CloseInfo();
    info_.reset();
  }
}

TEST_F(InfoDlgTest, ADeviceIdOutOfRangeIsKeptAndStopsTheExchangeBeforeTheConnectionType) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = Start();
  info.ItemAs<QLineEdit>(1025)->setText("248");
  Combo(info, 1056)->setCurrentIndex(1);
  Combo(info, 1064)->setEditText("115200");
  Click(info, 1012);
  EXPECT_EQ(boxes.Texts(), QStringList{QString::fromUtf8("请输入一个介于 1 和 247 之间的整数。")});
  EXPECT_EQ(info.m_nDeviceId, 248u);
  EXPECT_EQ(info.m_nConnType, 0);
  EXPECT_EQ(info.m_strBaudRate, "9600");
  // The connect went on with the connection type taken before: still the open Ethernet one.
  EXPECT_EQ(FrameLogLines(), QStringList{Key(module) + " already connected"});
}

// A serial connection takes the ids a serial line addresses, 1 to 247, as the driver does: with
// any other id, from the settings file or typed, nothing is created and nothing goes on the
// line; the message names the range and the field has the focus. Both edges connect and reach
// their modules.
TEST_F(InfoDlgTest, ASerialDeviceIdOutsideOneTo247OpensNothing) {
  SerialModules line{1, 247};
  ASSERT_TRUE(line.Start());
  const QString port = QString::fromStdString(line.Path());
  auto key = [&](const char* id) { return QString("RX4070,%1,%2,9600,N,1").arg(id, port); };
  const QString range = QString::fromUtf8("请输入一个介于 1 和 247 之间的整数。");

  WriteSettings({{"ProductName", "RX4070"}, {"ConnType", "1"}, {"PortName", line.Path()},
                 {"BaudRate", "9600"}, {"Parity", "N"}, {"StopBits", "1"}, {"DeviceId", "248"}});
  CInfoDlg& info = Start();  // the automatic connect with the saved id
  for (const char* id : {"248", "253", "254", "0", "300"}) {
    SCOPED_TRACE(id);
    if (std::string(id) != "248") {
      info.ItemAs<QLineEdit>(1025)->setText(id);
      boxes.Clear();
      Click(info, 1012);
    }
    EXPECT_EQ(boxes.Texts(), QStringList{range});
    EXPECT_EQ(info.focusWidget(), info.Item(1025));
    EXPECT_TRUE(info.m_mapDevice.empty());
    EXPECT_TRUE(info.m_mapDlg.empty());
    EXPECT_EQ(line.ProgramOpen(), 0);
    EXPECT_TRUE(line.Line().Frames().empty());
    EXPECT_TRUE(FrameLogLines().isEmpty()) << FrameLogLines().join("|").toStdString();
  }

  for (const auto& [id, slave] : {std::pair{"247", 247}, std::pair{"1", 1}}) {
    SCOPED_TRACE(id);
    info.ItemAs<QLineEdit>(1025)->setText(id);
    boxes.Clear();
    Click(info, 1012);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join("|").toStdString();
    CLumoDlg* dialog = Dialog(key(id));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), key(id) + QString::fromUtf8(":连接成功"));
    // The read reaches this module by its id and shows its inputs. On a loaded machine an answer
    // can come after the time-out, so the read is made again, five times at the most.
    rx4070sim::SimModule& module = line.Module(slave);
    module.State().SetInput(5, true);
    module.Log().Clear();
    for (int read = 0; read < 5 && dialog->m_editDiHex->text() != "0000000020"; ++read) Click(*dialog, 1116);
    EXPECT_EQ(dialog->m_editDiHex->text(), "0000000020");
    const auto requests = module.Log().Events(rx4070sim::EventKind::Modbus);
    ASSERT_FALSE(requests.empty());
    for (const rx4070sim::Event& request : requests) EXPECT_EQ(request.slave, slave);
  }
  EXPECT_EQ(line.ProgramOpen(), 1);
}

// The data exchange's messages of both dialogs, each for the field that failed.
TEST_F(InfoDlgTest, TheDataExchangeMessagesAreInChinese) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = Start();
  CLumoDlg* test = Dialog(Key(module));
  ASSERT_NE(test, nullptr);
  const struct {
    dialogkit::Dialog* dialog;
    int field;
    const char* text;
    int button;  // a command that takes the values from the controls
    const char* message;
  } cases[] = {
      {&info, 1075, "502x", 1012, "请输入一个整数。"},
      {&info, 1025, "-3", 1012, "请输入一个正整数。"},
      {&info, 1025, "0", 1012, "请输入一个介于 1 和 247 之间的整数。"},
      // The loop-back test takes its values with the exchange and goes on with those taken
      // before, here a count of 0, which shows its end box at once.
      {test, 1130, "abc", 1133, "请输入一个整数。"},
      {test, 1130, "254", 1133, "请输入一个介于 1 和 253 之间的整数。"},
      {test, 1135, "", 1132, "请输入一个整数。"},
  };
  test->ItemAs<QLineEdit>(1134)->setText("0");
  Click(*test, 1133);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.text);
    const QString before = c.dialog->ItemText(c.field);
    c.dialog->ItemAs<QLineEdit>(c.field)->setText(QString::fromUtf8(c.text));
    boxes.Clear();
    Click(*c.dialog, c.button);
    ASSERT_FALSE(boxes.Texts().isEmpty());
    EXPECT_EQ(boxes.Texts().front().toStdString(), c.message);
    if (c.button != 1133) {
      EXPECT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join("|").toStdString();
    }
    c.dialog->ItemAs<QLineEdit>(c.field)->setText(before);
  }
}

// A settings file written for the first time has CR LF line ends, as the private-profile
// functions write them; a file that is there keeps the line ends it has.
TEST_F(InfoDlgTest, ANewSettingsFileGetsCrLfLineEndsAndAnOldOneKeepsItsOwn) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  WriteSettings({{"LocalIP", "127.0.0.5"}});
  CInfoDlg& info = Start();
  ASSERT_NE(info.m_pLastDlg, nullptr);
  info.move(40, 30);
  info.m_pLastDlg->move(500, 60);
  // The file goes before the close writes it: this write makes it anew.
  ASSERT_EQ(std::remove(SettingsPath().c_str()), 0);
  CloseInfo();
  const std::string port = std::to_string(module.Port());
  EXPECT_EQ(ReadSettings(),
            "[infoDlg]\r\ntop=30\r\nleft=40\r\n"
            "[_LumoDlg]\r\ntop=60\r\nleft=500\r\n"
            "[Product]\r\nProductName=RX4070\r\nIP=127.0.0.1\r\nCmdPort=" + port +
                "\r\nPortName=COM1\r\nBaudRate=9600\r\nParity=N\r\nStopBits=1\r\nDeviceId=1\r\n"
                "ConnType=0\r\nLocalIP=127.0.0.5\r\n");
  info_.reset();

  const std::string lines = "[Product]\nProductName=RX4070\nIP=127.0.0.1\nCmdPort=" + port +
                            "\nConnType=0\nLocalIP=127.0.0.5\n";
  testing_support::WriteFile(SettingsPath(), lines);
  Start();
  CloseInfo();
  const std::string written = ReadSettings();
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;
  EXPECT_EQ(written.substr(0, lines.size()), lines);
  EXPECT_NE(written.find("\n[infoDlg]\ntop="), std::string::npos) << written;
}

// The close writes every key in one replacement of the file, all of them or none.
TEST_F(InfoDlgTest, OneCloseReplacesTheSettingsFileOnce) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  Start();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder_.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  CloseInfo();
  // The events of the renames are queued when they happen: all of them are there now.
  int replacements = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && std::string(event->name) == "quillpadconfig.txt") {
        ++replacements;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(replacements, 1);
  EXPECT_NE(GetPrivateProfileString("Product", "LocalIP", "none", SettingsPath()), "none");
}

// Pasted into the IP field, which keeps line breaks, text after a line break would stand in the
// file as keys and sections of its own: this one would move the next start's dialog off the
// screen. The value is written up to its first line break.
TEST_F(InfoDlgTest, APastedLineBreakAddsNoKeyOrSectionToTheSettingsFile) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = Start();
  QComboBox* ip = Combo(info, 1109);
  ip->setEditText("");
  QApplication::clipboard()->setText("127.0.0.1\r\n[infoDlg]\r\nleft=-30000");
  ASSERT_TRUE(PressKey(ip, Qt::Key_V, Qt::ControlModifier));
  ASSERT_TRUE(ip->currentText().contains('\n')) << ip->currentText().toStdString();
  Click(info, 1012);  // takes the text as the IP address
  ASSERT_TRUE(info.m_strIp.contains('\n'));
  CloseInfo();
  info_.reset();

  const std::string written = ReadSettings();
  EXPECT_EQ(written.find("-30000"), std::string::npos) << written;
  EXPECT_EQ(written.find("[infoDlg]"), written.rfind("[infoDlg]")) << written;
  EXPECT_NE(written.find("\r\nIP=127.0.0.1\r\nCmdPort="), std::string::npos) << written;
  // What the next start reads.
  EXPECT_EQ(GetPrivateProfileInt("infoDlg", "left", 1, SettingsPath()), 0);
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", SettingsPath()), "127.0.0.1");
}

TEST_F(InfoDlgTest, TheLogPaneAppendsLinesAndTheClearButtonEmptiesIt) {
  CInfoDlg unbuilt;
  unbuilt.AppendLog("dropped %d", 1);  // no pane yet: nothing happens
  WriteSettings({{"ProductName", "RX40"}, {"IP", "127.0.0.1"}, {"CmdPort", "1"}});
  CInfoDlg& info = Start();
  info.AppendLog("%s, %04d, %x", "<b>plain</b>", 7, 0x80000002u);
  info.AppendLog("%s", "第二行");
  EXPECT_EQ(FrameLogLines(), (QStringList{"Kvlab_Create error:8000000b", "<b>plain</b>, 0007, 80000002",
                                     QString::fromUtf8("第二行")}));
  EXPECT_TRUE(info.m_log->isReadOnly());
  Click(info, 1013);
  EXPECT_TRUE(info.m_log->toPlainText().isEmpty());
}

TEST_F(InfoDlgTest, TheApplicationRunsTheConnectionDialogModallyUntilItIsClosed) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  int closed = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* modal = dynamic_cast<CInfoDlg*>(QApplication::activeModalWidget())) {
      ++closed;
      modal->close();
    }
  });
  closer.start(5);
  EXPECT_FALSE(theApp.InitInstance());
  closer.stop();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(GetPrivateProfileString("Product", "IP", "", SettingsPath()), module.Address());
  EXPECT_NE(GetPrivateProfileString("_LumoDlg", "left", "none", SettingsPath()), "none");
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 0; }));
}

// The framework's own texts are in the program's language: the button of a message box reads
// "确定", while the message itself is the program's.
TEST_F(InfoDlgTest, TheFrameworksOwnButtonsAreInChinese) {
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  bool done = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* modal = dynamic_cast<CInfoDlg*>(QApplication::activeModalWidget());
    if (modal == nullptr || done) return;
    done = true;
    modal->ItemAs<QLineEdit>(1075)->setText("x");
    Click(*modal, 1012);
    modal->close();
  });
  driver.start(5);
  EXPECT_FALSE(theApp.InitInstance());
  driver.stop();
  EXPECT_EQ(boxes.Texts().join("|").toStdString(), "请输入一个整数。");
  EXPECT_EQ(boxes.ButtonTexts().join("|").toStdString(), "确定");
}

}  // namespace
}  // namespace quilltest
