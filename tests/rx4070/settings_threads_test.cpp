// Two devices that share one settings path save it at the same time, as two serial devices of
// one product do: no save fails, and the file is always one device's whole settings.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

TEST(SettingsFileThreads, SavesOfOnePathAtOnceNeverFail) {
  constexpr int kSaves = 2000;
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

  std::atomic<int> failures{0};
  std::atomic<int> running{2};
  std::vector<std::thread> savers;
  for (const Device* device : {&first, &second}) {
    savers.emplace_back([&, device] {
      for (int i = 0; i < kSaves; ++i) {
        if (Kvlab_SaveDeviceSet(device->handle(), path.c_str()) != Success) ++failures;
      }
      --running;
    });
  }
  // Read while they save: once the first save is done, the file is always there and whole.
  int reads = 0;
  int torn = 0;
  while (running > 0 && reads < 200000) {
    const std::string text = ReadFile(path);
    if (text.empty()) continue;
    ++reads;
    if (whole.count(text) == 0) ++torn;
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0) << "of " << 2 * kSaves << " saves";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(whole.count(ReadFile(path)), 1u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"rx4070_192.168.1.126.ini"});
}

}  // namespace
}  // namespace rx4070test
