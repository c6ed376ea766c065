// Creating, deleting and counting devices through kvlab's exports, with the test plug-ins of
// plugins/ loaded from the test driver folder and from temporary folders.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvlab/kvlab.h"
#include "test_support.h"

namespace {

using testing_support::StderrCapture;
using testing_support::TempFolder;
using testing_support::WriteFile;

const std::string kDriverFolder = KVLAB_TEST_DRIVER_DIR;

// A handle value that no creation hands out: a failed creation must leave it in place.
KvlabDevice* const kUntouched = reinterpret_cast<KvlabDevice*>(static_cast<uintptr_t>(0xDEADBEEF));

std::string MessageLine(const std::string& path, int number) {
  return "kvlab: Kvlab_Create," + path + "," + std::to_string(number) + "\n";
}

// The message line of a plug-in that is not there.
std::string MissingPluginLine(const std::string& path) { return MessageLine(path, ENOENT); }

// What the recording plug-in remembers of a device.
struct Recorded {
  std::string name;    // the text its factory was given
  std::string plugin;  // the file it was loaded from
  int serial = 0;      // its place among the devices of that loaded file
};

Recorded Record(KvlabDevice* device) {
  Recorded r;
  char text[1024] = {};
  EXPECT_EQ(Kvlab_GetDeviceName(device, text), KVLAB_SUCCESS);
  r.name = text;
  EXPECT_EQ(Kvlab_GetDevDllVersion(device, text), KVLAB_SUCCESS);
  r.plugin = text;
  EXPECT_EQ(Kvlab_GetDataPort(device, &r.serial), KVLAB_SUCCESS);
  return r;
}

bool IsLoaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);  // drops only the reference RTLD_NOLOAD just took
  return true;
}

// A relative path from the test driver folder up to the root, so that a product name can climb
// out of the driver folder into any absolute folder.
std::string UpToRoot() {
  std::string up;
  for (char c : kDriverFolder.substr(1)) {
    if (c == '/') up += "../";
  }
  return up;
}

TEST(Create, ConnectionStringLoadsTheLowerCasedProductAndPassesTheWholeText) {
  for (const std::string name : {"LoadRec,192.168.1.126,502", "LOADREC", "loadrec,COM3,9600,8,N,1", "LoadRec,"}) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    ASSERT_EQ(Kvlab_Create(name.c_str(), &device), KVLAB_SUCCESS) << name;
    EXPECT_EQ(err.Take(), "");
    ASSERT_NE(device, kUntouched);
    ASSERT_NE(device, nullptr);
    const Recorded r = Record(device);
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.plugin, kDriverFolder + "loadrecdev.so");
    EXPECT_EQ(Kvlab_GetErrorCode(device), KVLAB_SUCCESS);
    EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
  }
}

TEST(Create, TwoCreationsShareOneLoadedPluginAndGiveIndependentHandles) {
  KvlabDevice* first = nullptr;
  KvlabDevice* second = nullptr;
  ASSERT_EQ(Kvlab_Create("LoadRec,1", &first), KVLAB_SUCCESS);
  ASSERT_EQ(Kvlab_Create("LoadRec,2", &second), KVLAB_SUCCESS);
  EXPECT_NE(first, second);
  const Recorded a = Record(first);
  const Recorded b = Record(second);
  EXPECT_EQ(a.name, "LoadRec,1");
  EXPECT_EQ(b.name, "LoadRec,2");
  // One loaded file: its count of devices goes on from the first device to the second.
  EXPECT_EQ(a.plugin, b.plugin);
  EXPECT_EQ(b.serial, a.serial + 1);
  EXPECT_EQ(Kvlab_Delete(first), KVLAB_SUCCESS);
  // The second device lives on after the first is gone.
  EXPECT_EQ(Record(second).name, "LoadRec,2");
  EXPECT_EQ(Kvlab_Delete(second), KVLAB_SUCCESS);
}

TEST(Create, NullArgumentsAreRefusedWithoutLoading) {
  KvlabDevice* device = kUntouched;
  StderrCapture err;
  EXPECT_EQ(Kvlab_Create(nullptr, &device), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_Create("LoadRec", nullptr), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_Create("NoSuchProduct", nullptr), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(device, kUntouched);
}

TEST(Create, MissingPluginShowsTheMessageLineEveryTime) {
  const std::string path = kDriverFolder + "nosuchproductdev.so";
  for (int attempt = 0; attempt < 3; ++attempt) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create("NoSuchProduct,192.168.1.126,502", &device), KVLAB_E_LOAD_FAILED);
    EXPECT_EQ(err.Take(), MissingPluginLine(path));
    EXPECT_EQ(device, kUntouched);
  }
}

TEST(Create, AFileThatIsNoLibraryFailsToLoad) {
  TempFolder temp;
  WriteFile(temp / "junkdev.so", "not a library\n");
  WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=Junk\n");
  KvlabDevice* device = kUntouched;
  StderrCapture err;
  EXPECT_EQ(Kvlab_Create((temp / "dev.ini").c_str(), &device), KVLAB_E_LOAD_FAILED);
  const std::string line = err.Take();
  const std::string start = "kvlab: Kvlab_Create," + (temp / "junkdev.so") + ",";
  EXPECT_EQ(line.substr(0, start.size()), start) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(device, kUntouched);
}

// A copy of a working library, changed at one byte offset.
void CopyPatched(const std::string& from, const std::string& to, size_t offset, char byte) {
  std::string bytes = testing_support::ReadFile(from);
  ASSERT_GT(bytes.size(), offset);
  bytes[offset] = byte;
  WriteFile(to, bytes);
}

// A file that is there but cannot be loaded reports ENOEXEC, whatever keeps it from loading.
TEST(Create, PluginThatIsThereButCannotBeLoadedReportsENOEXEC) {
  constexpr size_t kElfClass = 4;     // 1 for 32-bit, 2 for 64-bit objects
  constexpr size_t kElfMachine = 18;  // low byte of the machine number; 0xB7 is AArch64
  struct Case {
    const char* what;
    std::function<void(const std::string& plugin)> make;
  };
  using testing_support::CopyFile;
  const std::vector<Case> cases{
      {"a text file", [](const std::string& p) { WriteFile(p, "not a library\n"); }},
      {"an empty file", [](const std::string& p) { WriteFile(p, ""); }},
      {"a library of another machine", [](const std::string& p) { CopyPatched(LOADREC_PLUGIN, p, kElfMachine, '\xB7'); }},
      {"a 32-bit library", [](const std::string& p) { CopyPatched(LOADREC_PLUGIN, p, kElfClass, '\x01'); }},
      {"a library that needs a missing one", [](const std::string& p) { CopyFile(NEEDSABSENT_PLUGIN, p); }},
      {"a symbol defined nowhere", [](const std::string& p) { CopyFile(UNRESOLVED_PLUGIN, p); }},
      {"a folder", [](const std::string& p) { testing_support::MakeFolder(p); }},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    c.make(temp / "brokendev.so");
    WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=Broken\n");
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create((temp / "dev.ini").c_str(), &device), KVLAB_E_LOAD_FAILED) << c.what;
    EXPECT_EQ(err.Take(), MessageLine(temp / "brokendev.so", ENOEXEC)) << c.what;
    EXPECT_EQ(device, kUntouched) << c.what;
    EXPECT_FALSE(IsLoaded(temp / "brokendev.so")) << c.what;
  }
}

// A plug-in that may not be read reports EACCES. Permission bits do not hold for root, so the
// creation runs in a child that has given root up.
TEST(Create, PluginThatMayNotBeReadReportsEACCES) {
  TempFolder temp;
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
  testing_support::CopyFile(LOADREC_PLUGIN, temp / "lockeddev.so");
  ASSERT_EQ(chmod((temp / "lockeddev.so").c_str(), 0), 0);
  WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=Locked\n");
  ASSERT_EQ(chmod((temp / "dev.ini").c_str(), 0644), 0);
  const testing_support::ChildReport report = testing_support::RunUnprivileged([&] {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    const KvError result = Kvlab_Create((temp / "dev.ini").c_str(), &device);
    return std::to_string(result) + (device == kUntouched ? " untouched " : " written ") + err.Take();
  });
  if (!report.ran) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text,
            std::to_string(KVLAB_E_LOAD_FAILED) + " untouched " + MessageLine(temp / "lockeddev.so", EACCES));
}

TEST(Create, PluginWithoutTheFactoryGivesNotAvailableQuietly) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create("LoadBare,1", &device), KVLAB_E_NOT_AVAILABLE);
    EXPECT_EQ(err.Take(), "");
    EXPECT_EQ(device, kUntouched);
  }
  // It stays loaded.
  EXPECT_TRUE(IsLoaded(kDriverFolder + "loadbaredev.so"));
}

// A creation that finds no factory to call: 0x80000008, the handle left, nothing shown; the
// device count is 0.
void ExpectRefusedQuietly(const std::string& name) {
  KvlabDevice* device = kUntouched;
  StderrCapture err;
  EXPECT_EQ(Kvlab_Create(name.c_str(), &device), KVLAB_E_NOT_AVAILABLE) << name;
  EXPECT_EQ(err.Take(), "") << name;
  EXPECT_EQ(device, kUntouched) << name;
  StderrCapture countErr;
  EXPECT_EQ(Kvlab_GetDeviceCount(name.c_str()), 0) << name;
  EXPECT_EQ(countErr.Take(), "") << name;
}

// A plug-in whose lookup of the factory's name finds only what a library it links defines has
// no factory of its own, on every way to a creation: the product name, a settings file beside a
// copy of it, and the device count.
TEST(Create, PluginWithoutAFactoryOfItsOwnGivesNotAvailableOnEveryRoute) {
  // The plug-in does find kvlab's Kvlab_Create under the factory's name.
  void* linked = dlopen(LOADLINKED_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(linked, nullptr) << dlerror();
  EXPECT_EQ(dlsym(linked, "Kvlab_Create"), reinterpret_cast<void*>(&Kvlab_Create));

  for (const std::string plugin : {LOADLINKED_PLUGIN, LOADBARE_PLUGIN}) {
    const std::string file = plugin.substr(plugin.rfind('/') + 1);
    const std::string product = file.substr(0, file.size() - std::string("dev.so").size());
    TempFolder temp;
    testing_support::CopyFile(plugin, temp / "copieddev.so");
    WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=Copied\n");
    for (const std::string& name : {product + ",192.168.1.126,502", temp / "dev.ini"}) {
      ExpectRefusedQuietly(name);
    }
    // It stays loaded.
    EXPECT_TRUE(IsLoaded(temp / "copieddev.so")) << file;
    EXPECT_TRUE(IsLoaded(plugin)) << file;
  }
}

// kvlab itself as a plug-in, a link to the library or a copy of it under a plug-in's name: its
// factory is kvlab's own Kvlab_Create, which would create the same product again, without end.
// A factory that comes back to Kvlab_Create on its thread is refused, on every way to a
// creation: the product name, a settings file beside the link or the copy, and the device count.
TEST(Create, KvlabAsItsOwnPluginIsRefusedOnEveryRoute) {
  TempFolder temp;
  ASSERT_EQ(symlink(KVLAB_LIBRARY, (temp / "linkeddev.so").c_str()), 0);
  testing_support::CopyFile(KVLAB_LIBRARY, temp / "copieddev.so");
  WriteFile(temp / "link.ini", "[DeviceDecription]\nProductName=Linked\n");
  WriteFile(temp / "copy.ini", "[DeviceDecription]\nProductName=Copied\n");
  for (const std::string& name : {std::string("KVLAB"), std::string("kvlab,192.168.1.126,502"),
                                  std::string("KvlabCopy,COM3"), temp / "link.ini", temp / "copy.ini"}) {
    ExpectRefusedQuietly(name);
  }
  EXPECT_TRUE(IsLoaded(KVLAB_COPY_PLUGIN));
  EXPECT_TRUE(IsLoaded(temp / "copieddev.so"));
  // The thread creates devices as before.
  KvlabDevice* device = nullptr;
  ASSERT_EQ(Kvlab_Create("LoadRec", &device), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_GetDeviceCount("LoadRec"), 1);
}

// The refusal is the factory's own thread's: while one thread waits inside a factory, other
// threads create devices as ever.
TEST(Create, AFactoryRunningOnOneThreadHoldsUpNoOtherThreadsCreation) {
  TempFolder temp;
  const std::string fifo = temp / "wait";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  KvlabDevice* waited = nullptr;
  auto waiting = std::async(std::launch::async, [&] { return Kvlab_Create(("LoadWait," + fifo).c_str(), &waited); });
  // The factory runs once its end of the FIFO is open: bounded at 10 s.
  int writer = -1;
  for (int attempt = 0; attempt < 10000 && writer < 0; ++attempt) {
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  KvlabDevice* device = nullptr;
  const KvError result = Kvlab_Create("LoadRec", &device);
  if (writer >= 0) close(writer);
  ASSERT_GE(writer, 0) << "the factory did not run";
  EXPECT_EQ(waiting.get(), KVLAB_SUCCESS);
  ASSERT_EQ(result, KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_Delete(waited), KVLAB_SUCCESS);
}

// Only a regular file reaches the loader. A FIFO named like a plug-in (or a link to one) would
// keep it waiting for a writer; it, a folder, a socket and a device fail at once, with the
// message line of a file that is there but cannot be loaded. Should a creation wait all the
// same, the test opens the FIFO for writing after a generous bound, so that it ends.
TEST(Create, WhatIsNoRegularFileFailsToLoadAtOnce) {
  struct Case {
    const char* what;
    std::function<bool(const TempFolder& temp, const std::string& plugin)> make;
  };
  const std::vector<Case> cases{
      {"a FIFO", [](const TempFolder&, const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to a FIFO",
       [](const TempFolder& t, const std::string& p) {
         return mkfifo((t / "pipe").c_str(), 0600) == 0 && symlink("pipe", p.c_str()) == 0;
       }},
      {"a folder", [](const TempFolder&, const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"a socket", [](const TempFolder&, const std::string& p) { return testing_support::MakeSocketFile(p); }},
      {"a link to a device", [](const TempFolder&, const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string plugin = temp / "odddev.so";
    ASSERT_TRUE(c.make(temp, plugin)) << c.what << ": " << std::strerror(errno);
    WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=Odd\n");
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    auto creation = std::async(std::launch::async, [&] { return Kvlab_Create((temp / "dev.ini").c_str(), &device); });
    const bool ended = creation.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      const int writer = open(plugin.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    const KvError result = creation.get();
    EXPECT_TRUE(ended) << c.what << " kept the creation waiting";
    EXPECT_EQ(result, KVLAB_E_LOAD_FAILED) << c.what;
    EXPECT_EQ(err.Take(), MessageLine(plugin, ENOEXEC)) << c.what;
    EXPECT_EQ(device, kUntouched) << c.what;
  }
}

TEST(Create, FailingFactoryCodeIsReturnedAndTheHandleNotWritten) {
  struct Case {
    const char* name;
    KvError result;
  };
  // A factory that reports success without a device has made nothing either.
  for (const Case& c : {Case{"LoadFail", KVLAB_E_SOCKET}, Case{"LoadFail,80000007", KVLAB_E_NO_MEMORY},
                        Case{"LoadFail,8000002F", KVLAB_E_ALREADY_OPEN}, Case{"LoadFail,1234", 0x1234u},
                        Case{"LoadFail,0", KVLAB_E_NOT_AVAILABLE}}) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create(c.name, &device), c.result) << c.name;
    EXPECT_EQ(err.Take(), "");
    EXPECT_EQ(device, kUntouched) << c.name;
  }
}

// A settings folder of its own with a copy of the recording plug-in in it.
class SettingsFolder : public ::testing::Test {
 protected:
  void Install(const std::string& file) { testing_support::CopyFile(LOADREC_PLUGIN, temp_ / file); }
  TempFolder temp_;
};

TEST_F(SettingsFolder, LoadsThePluginFromTheFilesOwnFolderAndPassesThePathUnchanged) {
  Install("localdev.so");
  WriteFile(temp_ / "rx_1.ini", "[DeviceDecription]\r\nProductName = Lo\tCal\r\nDeviceInx=4\r\n");
  KvlabDevice* device = nullptr;
  ASSERT_EQ(Kvlab_Create((temp_ / "rx_1.ini").c_str(), &device), KVLAB_SUCCESS);
  const Recorded r = Record(device);
  EXPECT_EQ(r.name, temp_ / "rx_1.ini");
  EXPECT_EQ(r.plugin, temp_ / "localdev.so");
  EXPECT_EQ(r.serial, 1);  // a loaded file of its own, not the driver folder's plug-in
  EXPECT_EQ(Kvlab_GetErrorCode(device), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
}

TEST_F(SettingsFolder, RelativePathResolvesAgainstTheCurrentFolder) {
  testing_support::MakeFolder(temp_ / "sub");
  testing_support::CopyFile(LOADREC_PLUGIN, temp_ / "sub/reldev.so");
  WriteFile(temp_ / "sub/dev.ini", "[DeviceDecription]\nProductName=Rel\n");
  testing_support::CurrentFolder inside(temp_.path());
  KvlabDevice* device = nullptr;
  ASSERT_EQ(Kvlab_Create("sub/../sub/dev.ini", &device), KVLAB_SUCCESS);
  const Recorded r = Record(device);
  EXPECT_EQ(r.name, "sub/../sub/dev.ini");
  EXPECT_EQ(r.plugin, temp_ / "sub/reldev.so");
  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
}

TEST_F(SettingsFolder, FileWithoutProductLoadsTheDefaultProductsPlugin) {
  Install("rx3150dev.so");
  WriteFile(temp_ / "dev.ini", "[DeviceDecription]\nDeviceInx=4\n");
  KvlabDevice* device = nullptr;
  ASSERT_EQ(Kvlab_Create((temp_ / "dev.ini").c_str(), &device), KVLAB_SUCCESS);
  EXPECT_EQ(Record(device).plugin, temp_ / "rx3150dev.so");
  // The base class finds no product in the file.
  EXPECT_EQ(Kvlab_GetErrorCode(device), KVLAB_E_NO_PRODUCT_NAME);
  EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
}

TEST_F(SettingsFolder, UnreadableFileGivesIniFileErrorWithoutLoading) {
  Install("loadrecdev.so");
  testing_support::MakeFolder(temp_ / "folder.ini");
  for (const std::string& path : {temp_ / "missing.ini", temp_ / "folder.ini"}) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create(path.c_str(), &device), KVLAB_E_INI_FILE) << path;
    EXPECT_EQ(err.Take(), "");
    EXPECT_EQ(device, kUntouched);
  }
  EXPECT_FALSE(IsLoaded(temp_ / "loadrecdev.so"));
}

TEST_F(SettingsFolder, MissingPluginBesideTheFileNamesThatFolder) {
  WriteFile(temp_ / "dev.ini", "[DeviceDecription]\nProductName=Absent\n");
  KvlabDevice* device = kUntouched;
  StderrCapture err;
  EXPECT_EQ(Kvlab_Create((temp_ / "dev.ini").c_str(), &device), KVLAB_E_LOAD_FAILED);
  EXPECT_EQ(err.Take(), MissingPluginLine(temp_ / "absentdev.so"));
  EXPECT_EQ(device, kUntouched);
}

// A driver name that climbs out of its folder is never loaded, even when a working plug-in
// waits at the place it names: beside the driver folder, or beside a settings file.
TEST_F(SettingsFolder, DriverNameWithASeparatorIsNeverLoaded) {
  const std::string besideProduct = "escape" + std::to_string(getpid());
  const std::string beside = kDriverFolder + "../" + besideProduct + "dev.so";
  testing_support::CopyFile(LOADREC_PLUGIN, beside);
  struct RemoveAfter {
    std::string path;
    ~RemoveAfter() { std::remove(path.c_str()); }
  } removeAfter{beside};

  Install("escapedev.so");
  testing_support::MakeFolder(temp_ / "settings");
  WriteFile(temp_ / "settings/dev.ini", "[DeviceDecription]\nProductName=../Escape\n");

  struct Case {
    std::string name;
    std::string path;  // as the message line shows it
  };
  for (const Case& c : {Case{"../" + besideProduct + ",192.168.1.126,502", beside},
                        Case{"../../tmp/x", kDriverFolder + "../../tmp/xdev.so"},
                        Case{UpToRoot() + "tmp/x", kDriverFolder + UpToRoot() + "tmp/xdev.so"},
                        Case{temp_ / "settings/dev.ini", temp_ / "settings/../escapedev.so"}}) {
    KvlabDevice* device = kUntouched;
    StderrCapture err;
    EXPECT_EQ(Kvlab_Create(c.name.c_str(), &device), KVLAB_E_LOAD_FAILED) << c.name;
    EXPECT_EQ(err.Take(), MessageLine(c.path, EACCES)) << c.name;
    EXPECT_EQ(device, kUntouched);
  }
  EXPECT_FALSE(IsLoaded(beside));
  EXPECT_FALSE(IsLoaded(temp_ / "escapedev.so"));
}

TEST(Create, ThreadsCreateAndDeleteAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> serials(kThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &serials, &failures] {
      const std::string name = "LoadRec," + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        KvlabDevice* device = nullptr;
        if (Kvlab_Create(name.c_str(), &device) != KVLAB_SUCCESS || device == nullptr) {
          ++failures;
          continue;
        }
        char text[1024] = {};
        int serial = 0;
        if (Kvlab_GetDeviceName(device, text) != KVLAB_SUCCESS || name != text ||
            Kvlab_GetDataPort(device, &serial) != KVLAB_SUCCESS) {
          ++failures;
        }
        serials[t].push_back(serial);
        if (Kvlab_Delete(device) != KVLAB_SUCCESS) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<int> distinct;
  for (const auto& list : serials) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kRounds));
}

TEST(Delete, NullHandleIsRefused) { EXPECT_EQ(Kvlab_Delete(nullptr), KVLAB_E_INVALID_HANDLE); }

TEST(DeviceCount, CreatesAsksAndDeletes) {
  struct Case {
    const char* name;
    int count;
    std::string message;
  };
  for (const Case& c : {Case{"LoadRec,192.168.1.126,502", 1, ""}, Case{"LOADREC", 1, ""},
                        Case{"LoadFail,80000015", 0, ""}, Case{"LoadFail,0", 0, ""}, Case{"LoadBare", 0, ""},
                        Case{"NoSuchProduct", 0, MissingPluginLine(kDriverFolder + "nosuchproductdev.so")}}) {
    StderrCapture err;
    EXPECT_EQ(Kvlab_GetDeviceCount(c.name), c.count) << c.name;
    EXPECT_EQ(err.Take(), c.message) << c.name;
  }
  StderrCapture err;
  EXPECT_EQ(Kvlab_GetDeviceCount(nullptr), 0);
  EXPECT_EQ(err.Take(), "");
}

TEST(DeviceCount, DeletesTheDeviceItMade) {
  // Each count builds one device in the loaded plug-in; the sanitizer build would report a
  // device it failed to delete as a leak.
  KvlabDevice* before = nullptr;
  ASSERT_EQ(Kvlab_Create("LoadRec", &before), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_GetDeviceCount("LoadRec"), 1);
  KvlabDevice* after = nullptr;
  ASSERT_EQ(Kvlab_Create("LoadRec", &after), KVLAB_SUCCESS);
  EXPECT_EQ(Record(after).serial, Record(before).serial + 2);
  EXPECT_EQ(Kvlab_Delete(before), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_Delete(after), KVLAB_SUCCESS);
}

TEST(Create, LoadFailureDetailGoesToTheDebugOutput) {
  TempFolder temp;
  const std::string log = temp / "debug.log";
  testing_support::EnvironmentVariable debug("KVLAB_DEBUG", log.c_str());
  KvlabDevice* device = kUntouched;
  StderrCapture err;
  EXPECT_EQ(Kvlab_Create("NoSuchProduct", &device), KVLAB_E_LOAD_FAILED);
  const std::string path = kDriverFolder + "nosuchproductdev.so";
  EXPECT_EQ(err.Take(), MissingPluginLine(path));
  // The loader's own description follows the message text.
  const std::string detail = testing_support::ReadFile(log);
  const std::string start = "Kvlab_Create," + path + "," + std::to_string(ENOENT) + ": ";
  EXPECT_EQ(detail.substr(0, start.size()), start) << detail;
  EXPECT_NE(detail.find("nosuchproductdev.so"), detail.rfind(path)) << detail;
}

}  // namespace
