// Starts that take the built-in defaults, which reach 192.168.1.126:502: the first start
// without a settings file, and a start whose settings file cannot be read. They run in network
// namespaces made by the test: for the first start the simulated module holds 192.168.1.126 in
// one, joined by a veth pair to the program's; the others have nothing but their own loopback.
// Nothing reaches the machine's network.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>

#include <chrono>
#include <thread>

#include "netns.h"
#include "quillpad_fixture.h"

namespace quilltest {
namespace {

constexpr char kProgramAddress[] = "192.168.1.10";
constexpr char kModuleAddress[] = "192.168.1.126";

class FirstStartTest : public QuillpadTest {};

TEST_F(FirstStartTest, WithoutASettingsFileTheDefaultsConnectAndTheCloseWritesTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  kvtest::NetworkNamespace program("qp");
  kvtest::NetworkNamespace modules("qm");
  ASSERT_TRUE(program.Ok() && modules.Ok());
  ASSERT_TRUE(program.Ip({"link", "add", "qp0", "type", "veth", "peer", "name", "qm0", "netns",
                          modules.Name()}));
  ASSERT_TRUE(program.Ip({"addr", "add", std::string(kProgramAddress) + "/24", "dev", "qp0"}));
  ASSERT_TRUE(modules.Ip({"addr", "add", std::string(kModuleAddress) + "/24", "dev", "qm0"}));
  ASSERT_TRUE(program.Ip({"link", "set", "qp0", "up"}) && modules.Ip({"link", "set", "qm0", "up"}));

  // The module's sockets are made inside its namespace and stay there.
  rx4070sim::SimModule module;
  rx4070sim::NetworkServer server(module, rx4070sim::NetworkOptions{kModuleAddress, 502, false});
  bool started = false;
  std::string error;
  std::thread([&] {
    kvtest::NamespaceEntry inside(modules);
    started = inside.Ok() && server.Start(&error);
  }).join();
  ASSERT_TRUE(started) << error;

  kvtest::NamespaceEntry inside(program);
  ASSERT_TRUE(inside.Ok());
  ASSERT_FALSE(testing_support::FileExists(SettingsPath()));
  CInfoDlg& info = Start();

  const QString key = "RX4070,192.168.1.126,502";
  EXPECT_EQ(info.GetConnectString(), key);
  ASSERT_NE(Dialog(key), nullptr);
  EXPECT_EQ(Dialog(key)->windowTitle(), key + QString::fromUtf8(":连接成功"));
  EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 1; }));
  // The program's only address is the last one, selected, and the local-address default.
  auto* local = info.ItemAs<QComboBox>(1036);
  ASSERT_EQ(local->count(), 1);
  EXPECT_EQ(local->currentText(), kProgramAddress);
  EXPECT_EQ(info.ItemAs<QComboBox>(1055)->currentText(), "RX4070");
  EXPECT_EQ(info.ItemText(1075), "502");
  EXPECT_EQ(info.ItemText(1025), "1");
  EXPECT_EQ(info.ItemAs<QComboBox>(1056)->currentIndex(), 0);
  EXPECT_EQ(info.ItemAs<QComboBox>(1064)->currentText(), "9600");
  EXPECT_EQ(info.ItemAs<QComboBox>(1062)->currentText(), "N");
  EXPECT_EQ(info.ItemAs<QComboBox>(1063)->currentText(), "1");
  EXPECT_EQ(info.pos(), QPoint(0, 0));
  EXPECT_EQ(Dialog(key)->pos(), QPoint(0, 0));

  CloseInfo();
  EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
  EXPECT_EQ(ReadSettings(),
            "[infoDlg]\r\ntop=0\r\nleft=0\r\n"
            "[_LumoDlg]\r\ntop=0\r\nleft=0\r\n"
            "[Product]\r\nProductName=RX4070\r\nIP=192.168.1.126\r\nCmdPort=502\r\nPortName=COM1\r\n"
            "BaudRate=9600\r\nParity=N\r\nStopBits=1\r\nDeviceId=1\r\nConnType=0\r\n"
            "LocalIP=192.168.1.10\r\n");
  info_.reset();
  server.Stop();
}

// A settings file that is a folder or a FIFO is no file to the start: every key takes its
// default, the start waits for nothing, and the close leaves the thing as it is.
TEST_F(FirstStartTest, ASettingsFileThatIsAFolderOrAFifoGivesTheDefaultsAndIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  kvtest::NetworkNamespace program("qf");
  ASSERT_TRUE(program.Ok());
  kvtest::NamespaceEntry inside(program);
  ASSERT_TRUE(inside.Ok());
  const struct {
    const char* what;
    mode_t type;
  } cases[] = {{"a folder", S_IFDIR}, {"a FIFO", S_IFIFO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& path = SettingsPath();
    ASSERT_EQ(c.type == S_IFDIR ? mkdir(path.c_str(), 0755) : mkfifo(path.c_str(), 0644), 0);
    {
      // Lets a start go that waits for a writer, long after a start that does not wait is done.
      const testing_support::FifoRescuer rescuer(path, std::chrono::seconds(20));
      CInfoDlg& info = Start();
      EXPECT_EQ(info.GetConnectString(), "RX4070,192.168.1.126,502");
      EXPECT_EQ(info.ItemAs<QComboBox>(1109)->currentText(), "192.168.1.126");
      EXPECT_EQ(info.ItemAs<QComboBox>(1061)->currentText(), "COM1");
      EXPECT_EQ(info.ItemText(1025), "1");
      CloseInfo();
      info_.reset();
      EXPECT_FALSE(rescuer.Rescued()) << "the start waited on the FIFO";
    }
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, c.type);
    ASSERT_EQ(remove(path.c_str()), 0);
  }
}

}  // namespace
}  // namespace quilltest
