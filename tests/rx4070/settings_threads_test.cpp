// Two devices that share one settings path save it at the same time, as two serial devices of
// one product do: no save fails, and the file is always one device's whole settings.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

// The whole file, read under a shared lock: in-place saves hold an exclusive one while they write.
std::string ReadLocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct flock lock{};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  std::string text;
  if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Replaced whole by each save (one name), and written in place (a second name, which must see
// the new settings too).
TEST(SettingsFileThreads, SavesOfOnePathAtOnceNeverFail) {
  struct Case {
    const char* what;
    bool twoNames;
    int saves;  // by each device
  };
  for (const Case& c : {Case{"replaced whole", false, 2000}, Case{"in place", true, 500}}) {
    TempFolder folder;
    const std::string path = folder / "rx4070_192.168.1.126.ini";
    Device first("RX4070,1,ttyUSB0");
    Device second("RX4070,2,ttyUSB1,19200");
    ASSERT_EQ(first.result(), Success);
    ASSERT_EQ(second.result(), Success);
    Settings one;
    one.connType = 1;
    one.spName = "ttyUSB0";
    Settings two = one;
    two.deviceInx = 2;
    two.spName = "ttyUSB1";
    two.baudRate = 19200;
    const std::set<std::string> whole{SettingsFileText(one), SettingsFileText(two)};
    std::set<std::string> names{"rx4070_192.168.1.126.ini"};
    ASSERT_EQ(Kvlab_SaveDeviceSet(first.handle(), path.c_str()), Success);
    if (c.twoNames) {
      ASSERT_EQ(link(path.c_str(), (folder / "bench.ini").c_str()), 0);
      names.insert("bench.ini");
    }

    std::atomic<int> failures{0};
    std::atomic<int> running{2};
    std::vector<std::thread> savers;
    for (const Device* device : {&first, &second}) {
      savers.emplace_back([&, device] {
        for (int i = 0; i < c.saves; ++i) {
          if (Kvlab_SaveDeviceSet(device->handle(), path.c_str()) != Success) ++failures;
        }
        --running;
      });
    }
    // Read while they save: the file is always there and whole.
    int reads = 0;
    int torn = 0;
    for (; running > 0 && reads < 200000; ++reads) {
      if (whole.count(ReadLocked(path)) == 0) ++torn;
    }
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(failures.load(), 0) << c.what << ": of " << 2 * c.saves << " saves";
    EXPECT_EQ(torn, 0) << c.what << ": of " << reads << " reads";
    EXPECT_EQ(whole.count(ReadFile(path)), 1u) << c.what;
    if (c.twoNames) {
      EXPECT_EQ(ReadFile(folder / "bench.ini"), ReadFile(path)) << c.what;
    }
    EXPECT_EQ(testing_support::Entries(folder.path()), names) << c.what;
  }
}

}  // namespace
}  // namespace rx4070test
