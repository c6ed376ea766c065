// The device settings file: written by Kvlab_SaveDeviceSet, read by Kvlab_Create.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

// The thirteen lines of a default network device; flag is line 8's need-connect value.
std::string DefaultNetworkFile(char flag) {
  return std::string(
             "[DeviceDecription]\r\n"
             "ConnType=0\r\n"
             "DeviceInx=1\r\n"
             "ProductName=rx4070\r\n"
             "[NetSet]\r\n"
             "CmdPort=502\r\n"
             "IP=192.168.1.126\r\n"
             "NeedConnect=") +
         flag +
         "\r\n"
         "[SerialSet]\r\n"
         "BuadRate=9600\r\n"
         "ParityBit=N\r\n"
         "SPName=\r\n"
         "StopBits=1\r\n";
}

// Every device that keeps the default address shares one settings path: the bare product, and
// every serial device of the product. This is the only test that writes that path.
TEST(SettingsFile, DefaultAddressDevicesShareOnePath) {
  const std::string path = DriverDir() + "rx4070_192.168.1.126.ini";
  std::remove(path.c_str());
  {
    Device device("RX4070");
    ASSERT_EQ(device.result(), Success);
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), nullptr), Success);
    EXPECT_EQ(ReadFile(path), DefaultNetworkFile('0'));
  }
  {
    Device first("RX4070,1,ttyUSB0");
    Device second("RX4070,2,ttyUSB1,19200");
    ASSERT_EQ(Kvlab_SaveDeviceSet(first.handle(), ""), Success);
    ASSERT_EQ(Kvlab_SaveDeviceSet(second.handle(), ""), Success);
    Settings expected;
    expected.connType = 1;
    expected.deviceInx = 2;
    expected.spName = "ttyUSB1";
    expected.baudRate = 19200;
    EXPECT_EQ(ReadFile(path), SettingsFileText(expected));
  }
  std::remove(path.c_str());
}

// Connecting is not part of the driver yet, so the flag is set the other way the design
// allows: by a settings file. The device remembers it without connecting and writes it back.
TEST(SettingsFile, NeedConnectFlagIsKeptWithoutConnecting) {
  DriverFolderFile file("need_connect");
  WriteFile(file.path(), DefaultNetworkFile('1'));
  const int fds = CountOpenFds();
  const int threads = CountThreads();
  {
    Device device(file.path());
    ASSERT_EQ(device.result(), Success);
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_EQ(device->GetSerialPortName(), "");
    int inx = 0;
    EXPECT_EQ(Kvlab_GetDeviceInx(device.handle(), &inx), Success);
    EXPECT_EQ(inx, 1);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);

    TempFolder folder;
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), (folder / "copy.ini").c_str()), Success);
    EXPECT_EQ(ReadFile((folder / "copy.ini")), DefaultNetworkFile('1'));
  }
  EXPECT_EQ(CountOpenFds(), fds);
}

// Saved, created again from the file and saved again: the same device and the same bytes.
TEST(SettingsFile, RoundTripOfNetworkAndSerialDevices) {
  const struct {
    const char* text;
    Settings expected;
  } cases[] = {
      {"RX4070,127.0.0.5,1502,19200,E,2",
       [] {
         Settings s;
         s.ip = "127.0.0.5";
         s.cmdPort = 1502;
         s.baudRate = 19200;
         s.parity = 'E';
         s.stopBits = 2;
         return s;
       }()},
      {"RX4070,7,ttyUSB3,115200,O,2",
       [] {
         Settings s;
         s.connType = 1;
         s.deviceInx = 7;
         s.spName = "ttyUSB3";
         s.baudRate = 115200;
         s.parity = 'O';
         s.stopBits = 2;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DriverFolderFile file("round_trip");
    {
      Device original(c.text);
      ASSERT_EQ(Kvlab_SaveDeviceSet(original.handle(), file.path().c_str()), Success);
    }
    ASSERT_EQ(ReadFile(file.path()), SettingsFileText(c.expected));

    Device restored(file.path());
    ASSERT_EQ(restored.result(), Success);
    int inx = 0;
    EXPECT_EQ(Kvlab_GetDeviceInx(restored.handle(), &inx), Success);
    EXPECT_EQ(inx, c.expected.deviceInx);
    EXPECT_EQ(restored->GetSerialPortName(), c.expected.spName);
    EXPECT_EQ(restored->GetConnType(), c.expected.connType);

    // Saving to its own path rewrites the file it came from, byte for byte.
    WriteFile(file.path(), "");
    ASSERT_EQ(Kvlab_SaveDeviceSet(restored.handle(), nullptr), Success);
    EXPECT_EQ(ReadFile(file.path()), SettingsFileText(c.expected));
  }
}

TEST(SettingsFile, UnknownKeysSurviveLoadAndSave) {
  DriverFolderFile file("unknown_keys");
  WriteFile(file.path(),
            "[NetSet]\n"
            "IP=127.0.0.8\n"
            "Gateway=127.0.0.1\n"
            "[DeviceDecription]\n"
            "ProductName=rx4070\n"
            "Label = bench 3\n"
            "[Zeta]\n"
            "a=1\n"
            "[Alpha]\n"
            "z=2\n");
  Device device(file.path());
  ASSERT_EQ(device.result(), Success);
  TempFolder folder;
  ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), (folder / "copy.ini").c_str()), Success);
  EXPECT_EQ(ReadFile((folder / "copy.ini")),
            "[Alpha]\r\n"
            "z=2\r\n"
            "[DeviceDecription]\r\n"
            "ConnType=0\r\n"
            "DeviceInx=1\r\n"
            "Label=bench3\r\n"
            "ProductName=rx4070\r\n"
            "[NetSet]\r\n"
            "CmdPort=502\r\n"
            "Gateway=127.0.0.1\r\n"
            "IP=127.0.0.8\r\n"
            "NeedConnect=0\r\n"
            "[SerialSet]\r\n"
            "BuadRate=9600\r\n"
            "ParityBit=N\r\n"
            "SPName=\r\n"
            "StopBits=1\r\n"
            "[Zeta]\r\n"
            "a=1\r\n");
}

// What each key of a settings file makes of the device: missing or empty keys keep the
// defaults, present ones are taken as read.
TEST(SettingsFile, LoadingTakesEachKeyAsRead) {
  const struct {
    const char* lines;
    Settings expected;
  } cases[] = {
      {"DeviceInx=200\n", [] { Settings s; s.deviceInx = 200; return s; }()},
      {"DeviceInx=abc\n", [] { Settings s; s.deviceInx = 0; return s; }()},
      {"[SerialSet]\nStopBits=2\n", [] { Settings s; s.stopBits = 2; return s; }()},
      {"[NetSet]\nIP=\nCmdPort=\n", Settings{}},
      {"[NetSet]\nIP=not-an-address\nCmdPort=70000\n",
       [] { Settings s; s.ip = "not-an-address"; s.cmdPort = 70000; return s; }()},
      {"[NetSet]\nNeedConnect=3\n", [] { Settings s; s.needConnect = 1; return s; }()},
      {"[NetSet]\nNeedConnect=256\n", Settings{}},
      {"[SerialSet]\nParityBit=Even\nBuadRate=-4\n", [] { Settings s; s.parity = 'E'; s.baudRate = -4; return s; }()},
      // A network device reports no port, whatever the file says.
      {"ConnType=0\n[SerialSet]\nSPName=COM3\n", Settings{}},
      {"ConnType=1\nDeviceInx=9\n[SerialSet]\nSPName=COM3\n",
       [] { Settings s; s.connType = 1; s.deviceInx = 9; s.spName = "COM3"; return s; }()},
      // Without the port key a serial device keeps the default port.
      {"ConnType=1\n", [] { Settings s; s.connType = 1; s.spName = "COM8"; return s; }()},
      {"ConnType=2\n", [] { Settings s; s.connType = 2; s.spName = "COM8"; return s; }()},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    DriverFolderFile file("load");
    WriteFile(file.path(), std::string("[DeviceDecription]\nProductName=rx4070\n") + c.lines);
    Device device(file.path());
    ASSERT_EQ(device.result(), Success);
    int inx = -1;
    EXPECT_EQ(Kvlab_GetDeviceInx(device.handle(), &inx), Success);
    EXPECT_EQ(inx, c.expected.deviceInx);
    EXPECT_EQ(device->GetSerialPortName(), c.expected.spName);
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), (folder / "copy.ini").c_str()), Success);
    EXPECT_EQ(ReadFile((folder / "copy.ini")), SettingsFileText(c.expected));
  }
}

// A save to a folder that does not exist fails and leaves the device's own path as it was.
TEST(SettingsFile, MissingFolderFailsAndKeepsThePath) {
  const std::string missing = "/nonexistent-rx4070-folder/device.ini";
  {
    const std::string own = DriverDir() + "rx4070_127.0.0.31.ini";
    std::remove(own.c_str());
    Device device("RX4070,127.0.0.31,502");
    EXPECT_EQ(Kvlab_SaveDeviceSet(device.handle(), missing.c_str()), IniFileError);
    EXPECT_FALSE(FileExists(own));
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), ""), Success);
    Settings expected;
    expected.ip = "127.0.0.31";
    EXPECT_EQ(ReadFile(own), SettingsFileText(expected));
    std::remove(own.c_str());
  }
  {
    DriverFolderFile file("own_path");
    WriteFile(file.path(), "[DeviceDecription]\nProductName=rx4070\nDeviceInx=4\n");
    Device device(file.path());
    EXPECT_EQ(Kvlab_SaveDeviceSet(device.handle(), missing.c_str()), IniFileError);
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), nullptr), Success);
    Settings expected;
    expected.deviceInx = 4;
    EXPECT_EQ(ReadFile(file.path()), SettingsFileText(expected));
  }
}

// A device takes the bytes where it is and is never replaced by a file: /dev/full takes none.
TEST(SettingsFile, SaveToADeviceThatTakesNothingFails) {
  Device device("RX4070,127.0.0.41,502");
  ASSERT_EQ(device.result(), Success);
  struct stat before{};
  ASSERT_EQ(stat("/dev/full", &before), 0);
  EXPECT_EQ(Kvlab_SaveDeviceSet(device.handle(), "/dev/full"), IniFileError);
  struct stat after{};
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Kvlab_SaveDeviceSet(device.handle(), "/dev/null"), Success);
}

// A save that does not fit on the disk, or goes to a read-only folder, fails and leaves the file
// of the previous save byte for byte.
TEST(SettingsFile, FullOrReadOnlyDiskKeepsTheOldFile) {
  testing_support::ScratchFileSystem disk(16 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << "a small file system needs root: " << disk.Error();
  Device first("RX4070,127.0.0.41,502");
  const std::string path = disk / "rx4070_bench.ini";
  ASSERT_EQ(Kvlab_SaveDeviceSet(first.handle(), path.c_str()), Success);
  Settings saved;
  saved.ip = "127.0.0.41";
  ASSERT_EQ(ReadFile(path), SettingsFileText(saved));

  // A device whose settings take more room than the old file and all the space left.
  DriverFolderFile large("large_settings");
  WriteFile(large.path(), "[DeviceDecription]\nProductName=rx4070\n[Notes]\nText=" + std::string(6000, 'n') + "\n");
  Device second(large.path());
  ASSERT_EQ(second.result(), Success);
  ASSERT_TRUE(disk.Fill());
  EXPECT_EQ(Kvlab_SaveDeviceSet(second.handle(), path.c_str()), IniFileError);
  EXPECT_EQ(ReadFile(path), SettingsFileText(saved));

  ASSERT_EQ(std::remove((disk / "filler").c_str()), 0);
  ASSERT_TRUE(disk.MakeReadOnly());
  EXPECT_EQ(Kvlab_SaveDeviceSet(second.handle(), path.c_str()), IniFileError);
  EXPECT_EQ(ReadFile(path), SettingsFileText(saved));
  EXPECT_EQ(Kvlab_SaveDeviceSet(second.handle(), (disk / "new.ini").c_str()), IniFileError);
  EXPECT_FALSE(FileExists(disk / "new.ini"));
}

// A settings file of two names is saved in place, so that both names see the new settings. On
// a full disk the space is missing before a byte changes: the save fails and both names keep
// the file of the previous save byte for byte.
TEST(SettingsFile, FullDiskInPlaceKeepsTheOldFile) {
  testing_support::ScratchFileSystem disk(16 * 1024);
  if (!disk.Ok()) GTEST_SKIP() << "a small file system needs root: " << disk.Error();
  Device first("RX4070,127.0.0.41,502");
  const std::string path = disk / "rx4070_bench.ini";
  ASSERT_EQ(Kvlab_SaveDeviceSet(first.handle(), path.c_str()), Success);
  ASSERT_EQ(link(path.c_str(), (disk / "bench.ini").c_str()), 0);
  Settings saved;
  saved.ip = "127.0.0.41";

  DriverFolderFile large("large_in_place");
  const std::string notes(6000, 'n');
  WriteFile(large.path(), "[DeviceDecription]\nProductName=rx4070\n[Notes]\nText=" + notes + "\n");
  Device second(large.path());
  ASSERT_EQ(second.result(), Success);
  ASSERT_TRUE(disk.Fill());
  EXPECT_EQ(Kvlab_SaveDeviceSet(second.handle(), path.c_str()), IniFileError);
  EXPECT_EQ(ReadFile(path), SettingsFileText(saved));
  EXPECT_EQ(ReadFile(disk / "bench.ini"), SettingsFileText(saved));

  ASSERT_EQ(std::remove((disk / "filler").c_str()), 0);
  ASSERT_EQ(Kvlab_SaveDeviceSet(second.handle(), path.c_str()), Success);
  const std::string text = ReadFile(disk / "bench.ini");
  EXPECT_NE(text.find("Text=" + notes + "\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(path), text);
}

// A device settings file on a disk whose read fails part-way, inside the line of the port name:
// the creation fails with the load's code, through kvlab (which reads the file first) and
// through the factory alone (a read that failed only for the driver), and no device is made
// that a later save would write its defaults from.
TEST(SettingsFile, AFileWhoseReadFailsPartWayMakesNoDevice) {
  testing_support::FailingDisk disk;
  if (!disk.Ok()) GTEST_SKIP() << "a failing disk needs root, mkfs.ext2 and loop devices: " << disk.Error();
  // The plug-in is taken from the settings file's folder: a link there leads to the real one.
  ASSERT_EQ(symlink((DriverDir() + "rx4070dev.so").c_str(), (disk / "rx4070dev.so").c_str()), 0);
  std::string contents = "[DeviceDecription]\r\nConnType=1\r\nDeviceInx=3\r\nProductName=rx4070\r\n[Notes]\r\n";
  const std::string serial = "[SerialSet]\r\n";
  const size_t before = 4096 - serial.size() - std::string("SPName=/").size();
  for (int i = 0; contents.size() < before; ++i) contents += "Line" + std::to_string(i) + "=bench notes\r\n";
  contents.resize(before - 2, 'n');
  contents += "\r\n" + serial + "SPName=/dev/ttyUSB3\r\nBuadRate=115200\r\nParityBit=N\r\nStopBits=1\r\n[More]\r\n";
  for (int i = 0; contents.size() < 4837; ++i) contents += "m" + std::to_string(i) + "=1\r\n";
  ASSERT_EQ(contents.find("SPName=/dev"), 4096u - 8);
  ASSERT_TRUE(disk.WriteAndCut("rx4070_bench.ini", contents)) << disk.Error();
  const std::string path = disk / "rx4070_bench.ini";

  Device device(path);
  EXPECT_EQ(device.result(), IniFileError);
  EXPECT_EQ(device.handle(), nullptr);
  KvDeviceI* made = nullptr;
  EXPECT_EQ(DriverFactory()(path.c_str(), &made), IniFileError);
  EXPECT_EQ(made, nullptr);
  if (made != nullptr) {
    EXPECT_EQ(made->GetSerialPortName(), "/dev/ttyUSB3");
    made->Delete();
  }
}

// A port name or parity letter that the settings file would not give back (a line break, or
// brackets that name a section) makes no device (0x80000002): its save would add sections and
// keys, or the device made from the file would have other settings. Ordinary port names, and
// those with one bracket or a lone carriage return, come back from the file byte for byte.
TEST(SettingsFile, OnlyTextsTheFileGivesBackMakeADevice) {
  struct Case {
    std::string port;
    std::string parity;
    bool kept;
  };
  const Case cases[] = {
      {"ttyS0\r\n[Zone]\r\nx=1", "N", false}, {"ttyS0\n", "N", false}, {"COM[2]", "N", false},
      {"]COM[", "N", false},                  {"COM8", "\n", false},   {"/dev/ttyUSB3", "E", true},
      {"COM[2", "E", true},                   {"a]b", "E", true},      {"ttyS0\r", "E", true},
      {"COM=3", "E", true},
  };
  for (const Case& c : cases) {
    const std::string text = "RX4070,4," + c.port + ",19200," + c.parity + ",2";
    SCOPED_TRACE(::testing::PrintToString(text));
    DriverFolderFile file("port_name");
    {
      Device original(text);
      EXPECT_EQ(Kvlab_GetDeviceCount(text.c_str()), c.kept ? 1 : 0);
      if (!c.kept) {
        EXPECT_EQ(original.result(), InvalidArgument);
        EXPECT_EQ(original.handle(), nullptr);
        continue;
      }
      ASSERT_EQ(original.result(), Success);
      ASSERT_EQ(Kvlab_SaveDeviceSet(original.handle(), file.path().c_str()), Success);
    }
    Settings expected;
    expected.connType = 1;
    expected.deviceInx = 4;
    expected.spName = c.port;
    expected.baudRate = 19200;
    expected.parity = c.parity[0];
    expected.stopBits = 2;
    EXPECT_EQ(ReadFile(file.path()), SettingsFileText(expected));
    Device restored(file.path());
    ASSERT_EQ(restored.result(), Success);
    EXPECT_EQ(restored->GetSerialPortName(), c.port);
  }
  // A network device keeps no port name; its parity letter is checked all the same.
  Device network("RX4070,127.0.0.5,502,9600,\nE");
  EXPECT_EQ(network.result(), InvalidArgument);
}

// Root's save through a link that another user planted in a sticky folder that everyone may
// write, towards a file only root may use, is refused as the kernel refuses a plain write
// through it: 0x8000000C, and the link and the file stay as they were. The kernel's own verdict
// is asked before and after the save; a round in which it changed (another process changed
// fs.protected_symlinks meanwhile) is done again.
TEST(SettingsFile, ASaveThroughAnotherUsersLinkInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root";
  testing_support::ProtectedSymlinks setting;
  if (!setting.Ok()) GTEST_SKIP() << setting.Error();
  Device device("RX4070,1,ttyUSB0");
  ASSERT_EQ(device.result(), Success);
  const std::string secret = "[Secret]\nkey=1\n";
  bool done = false;
  for (int round = 0; round < 5 && !done; ++round) {
    ASSERT_TRUE(setting.Set());
    TempFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    testing_support::MakeFolder(folder / "shared");
    testing_support::MakeFolder(folder / "victim");
    ASSERT_EQ(chmod((folder / "shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod((folder / "victim").c_str(), 0700), 0);
    const std::string victim = folder / "victim/app.conf";
    WriteFile(victim, secret);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string link = folder / "shared/dev.ini";
    const testing_support::ChildReport planted = testing_support::RunUnprivileged(
        [&] { return std::string(symlink(victim.c_str(), link.c_str()) == 0 ? "planted" : std::strerror(errno)); });
    ASSERT_EQ(planted.text, "planted");
    const auto kernelRefuses = [&] {
      const int fd = open(link.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return fd < 0 && errno == EACCES;
    };
    const bool before = kernelRefuses();
    const KvError result = Kvlab_SaveDeviceSet(device.handle(), link.c_str());
    if (!before || !kernelRefuses()) continue;  // the setting changed meanwhile
    done = true;
    EXPECT_EQ(result, IniFileError);
    EXPECT_EQ(ReadFile(victim), secret);
    struct stat info{};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing_support::Entries(folder / "victim"), std::set<std::string>{"app.conf"});
    EXPECT_EQ(testing_support::Entries(folder / "shared"), std::set<std::string>{"dev.ini"});
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
  EXPECT_TRUE(done) << "fs.protected_symlinks kept changing";
}

}  // namespace
}  // namespace rx4070test
