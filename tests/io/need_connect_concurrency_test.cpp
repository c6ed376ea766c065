// The table lock of Kvlab_NeedConnect under threads: the device's SerialOpen and SerialClose run
// under it one at a time across every port, and its NeedConnect runs outside it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvlab/kvlab.h"
#include "share_recorder_client.h"

namespace {

using sharerec::Recorder;
using sharerec::TakeJournal;

void SetHook(std::function<void(const std::string&, const std::string&)> hook) {
  sharerec::State& state = Recorder();
  const std::lock_guard<std::mutex> hold(state.lock);
  state.hook = std::move(hook);
}

class Devices {
 public:
  explicit Devices(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      KvlabDevice* device = nullptr;
      if (Kvlab_Create(text.c_str(), &device) == KVLAB_SUCCESS) devices_.push_back(device);
    }
  }
  ~Devices() {
    for (KvlabDevice* device : devices_) Kvlab_Delete(device);
  }
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;
  size_t size() const { return devices_.size(); }
  KvlabDevice* operator[](size_t i) const { return devices_[i]; }

 private:
  std::vector<KvlabDevice*> devices_;
};

TEST(NeedConnectThreads, OpensAndClosesRunOneAtATimeAndEveryPortOpensOnce) {
  sharerec::State& state = Recorder();
  state.mostInTable = 0;
  // Sixteen devices on two ports, each connected and disconnected by a thread of its own.
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) texts.push_back("SHAREREC,T" + std::to_string(i) + ",race-COM" + std::to_string(3 + i % 2));
  const Devices devices(texts);
  ASSERT_EQ(devices.size(), texts.size());
  TakeJournal();

  constexpr int kRounds = 20;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  std::vector<uint32_t> failures(devices.size(), 0);
  for (size_t i = 0; i < devices.size(); ++i) {
    threads.emplace_back([&, i] {
      start.wait();
      for (int round = 0; round < kRounds; ++round) {
        if (Kvlab_NeedConnect(devices[i], true) != KVLAB_SUCCESS) ++failures[i];
        if (Kvlab_NeedConnect(devices[i], false) != KVLAB_SUCCESS) ++failures[i];
      }
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures, std::vector<uint32_t>(devices.size(), 0));
  EXPECT_EQ(state.mostInTable, 1) << "two SerialOpen or SerialClose calls ran at the same time";

  // Replayed in the order they ran: a port is opened only while it is closed, adopted only
  // while it is open, and closed (through the connection last opened there) once per opening.
  std::map<std::string, std::string> open;  // port -> label of its open connection
  std::map<std::string, int> opened;
  std::map<std::string, int> closed;
  for (const std::string& call : TakeJournal()) {
    const std::string device = call.substr(0, call.find(':'));
    const std::string port = "COM" + std::to_string(3 + std::stoi(device.substr(1)) % 2);
    if (call.find(":SerialOpen(-)") != std::string::npos) {
      EXPECT_EQ(open.count(port), 0u) << call;
      open[port] = device + "#";
      ++opened[port];
    } else if (call.find(":SerialOpen(") != std::string::npos) {
      ASSERT_EQ(open.count(port), 1u) << call;
      EXPECT_EQ(call.find(open[port]), call.find(":SerialOpen(") + 12) << call;
    } else if (call.find(":SerialClose(") != std::string::npos) {
      ASSERT_EQ(open.count(port), 1u) << call;
      EXPECT_NE(call.find("(" + open[port]), std::string::npos) << call;
      open.erase(port);
      ++closed[port];
    }
  }
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(opened, closed);
  EXPECT_GE(opened["COM3"], 1);
  EXPECT_GE(opened["COM4"], 1);
}

// Inside a device's NeedConnect another thread connects and disconnects a device on the same
// port: that needs the table lock, so it can finish only if the lock was released before.
TEST(NeedConnectThreads, NeedConnectRunsWithoutTheTableLock) {
  const Devices devices({"SHAREREC,O,outside-COM3", "SHAREREC,P,outside-COM3"});
  ASSERT_EQ(devices.size(), 2u);
  for (const bool connect : {true, false}) {
    std::vector<std::future_status> waits;
    SetHook([&](const std::string& device, const std::string& op) {
      if (device != "O" || op.rfind("NeedConnect", 0) != 0) return;
      auto other = std::async(std::launch::async, [&] {
        Kvlab_NeedConnect(devices[1], true);
        Kvlab_NeedConnect(devices[1], false);
      });
      waits.push_back(other.wait_for(std::chrono::seconds(20)));
    });
    Kvlab_NeedConnect(devices[0], connect);
    SetHook(nullptr);
    EXPECT_EQ(waits, std::vector<std::future_status>{std::future_status::ready}) << "connect " << connect;
  }
  TakeJournal();
}

}  // namespace
