// A module on another host, behind a router: three network namespaces of the test's own joined
// by veth pairs, with Linux's own limit on the ICMP errors the module's host sends. The path
// between the device and the module can be cut in the router (its packets dropped both ways,
// with no end and no reset ever sent). Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn_test_support.h"
#include "netns.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceAddress = "10.79.1.1";
constexpr const char* kModuleAddress = "10.79.2.2";

// "device" (10.79.1.1) - "router" (10.79.1.2, 10.79.2.1) - "module" (10.79.2.2).
class RoutedHosts {
 public:
  RoutedHosts() {
    ok_ = device.Ok() && router.Ok() && module.Ok() &&
          device.Ip({"link", "add", "kvd0", "type", "veth", "peer", "name", "kvr0", "netns", router.Name()}) &&
          router.Ip({"link", "add", "kvr1", "type", "veth", "peer", "name", "kvm0", "netns", module.Name()}) &&
          device.Ip({"addr", "add", std::string(kDeviceAddress) + "/24", "dev", "kvd0"}) &&
          router.Ip({"addr", "add", "10.79.1.2/24", "dev", "kvr0"}) &&
          router.Ip({"addr", "add", "10.79.2.1/24", "dev", "kvr1"}) &&
          module.Ip({"addr", "add", std::string(kModuleAddress) + "/24", "dev", "kvm0"}) &&
          device.Ip({"link", "set", "kvd0", "up"}) && router.Ip({"link", "set", "kvr0", "up"}) &&
          router.Ip({"link", "set", "kvr1", "up"}) && module.Ip({"link", "set", "kvm0", "up"}) &&
          device.Ip({"route", "add", "default", "via", "10.79.1.2"}) &&
          module.Ip({"route", "add", "default", "via", "10.79.2.1"}) &&
          kvtest::RunCommand({"ip", "netns", "exec", router.Name(), "sysctl", "-qw", "net.ipv4.ip_forward=1"});
  }
  bool Ok() const { return ok_; }

  // The router drops what goes either way, without a word to either side; or passes it again.
  bool Cut() {
    return router.Ip({"route", "add", "blackhole", std::string(kModuleAddress) + "/32"}) &&
           router.Ip({"route", "add", "blackhole", std::string(kDeviceAddress) + "/32"});
  }
  bool Mend() {
    return router.Ip({"route", "del", "blackhole", std::string(kModuleAddress) + "/32"}) &&
           router.Ip({"route", "del", "blackhole", std::string(kDeviceAddress) + "/32"});
  }

  kvtest::NetworkNamespace device{"d"};
  kvtest::NetworkNamespace router{"r"};
  kvtest::NetworkNamespace module{"m"};

 private:
  bool ok_ = false;
};

// Runs the call with the calling thread in the namespace (sockets and threads it makes stay
// there).
bool Inside(const kvtest::NetworkNamespace& space, const std::function<void()>& call) {
  kvtest::NamespaceEntry entry(space);
  if (!entry.Ok()) return false;
  call();
  return true;
}

// A simulated module on the module host, and a device on the device host that points at it.
class OtherHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::CanMakeNamespaces()) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(hosts.Ok());
    server = std::make_unique<NetworkServer>(sim, NetworkOptions{kModuleAddress, 0, false, false});
    ASSERT_TRUE(InModuleHost([&] { ASSERT_TRUE(server->Start()); }));
    entry = std::make_unique<kvtest::NamespaceEntry>(hosts.device);
    ASSERT_TRUE(entry->Ok());
    device = std::make_unique<Device>("RX4070," + std::string(kModuleAddress) + "," + std::to_string(server->Port()));
  }
  void TearDown() override {
    if (device) Kvlab_NeedConnect(device->handle(), false);
    device.reset();
    entry.reset();
    if (server) InModuleHost([&] { server->Stop(); });
  }

  bool InModuleHost(const std::function<void()>& call) { return Inside(hosts.module, call); }

  // Waits, bounded, until the device's error code is (good) or is not (lost) 0.
  bool AwaitCode(bool good, std::chrono::milliseconds bound = kEventWait) {
    const auto deadline = Clock::now() + bound;
    while ((Kvlab_GetErrorCode(device->handle()) == Success) != good) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool ReadsOwnData() {
    uint8_t bytes[10] = {};
    for (const auto deadline = Clock::now() + kEventWait; Clock::now() < deadline;) {
      if (Kvlab_MDReadfn3(device->handle(), kReadDeviceName, sizeof bytes, bytes) == Success) {
        return std::vector<uint8_t>(bytes, bytes + sizeof bytes) == sim.State().ReadBlock(kReadDeviceName);
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  RoutedHosts hosts;
  SimModule sim;
  std::unique_ptr<NetworkServer> server;
  std::unique_ptr<kvtest::NamespaceEntry> entry;
  std::unique_ptr<Device> device;
};

// The module stops and listens again 100 ms later, fifteen times. Its host limits its reports
// that the port is closed (a burst of six, then one a second), so after the first few restarts
// the commands sent while it is away get none and are lost: sent again within their time-out,
// they do not make the keeper wait that time-out out. The device reads again long before an
// attempt's command time-out (1000 ms) could have passed.
TEST_F(OtherHost, AModuleBackAfterAMomentIsConnectedAgainWellWithinACommandTimeout) {
  ASSERT_EQ(Kvlab_NeedConnect(device->handle(), true), Success);
  ASSERT_TRUE(AwaitCode(true));
  ASSERT_TRUE(ReadsOwnData());
  std::vector<long long> restored;
  for (int restart = 0; restart < 15; ++restart) {
    const size_t accepted = sim.Log().Events(EventKind::TcpAccept).size();
    ASSERT_TRUE(InModuleHost([&] { server->Stop(); }));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(InModuleHost([&] { ASSERT_TRUE(server->Start()); }));
    const auto listening = Clock::now();
    ASSERT_TRUE(sim.Log().WaitFor(EventKind::TcpAccept, accepted + 1, kEventWait));
    ASSERT_TRUE(ReadsOwnData());
    restored.push_back(ElapsedMs(listening));
    // Past the keeper's pause between attempts: the next stop finds it ready to attempt at once,
    // while the module is away.
    std::this_thread::sleep_for(300ms);
  }
  std::string figures;
  for (const long long ms : restored) figures += " " + std::to_string(ms);
  RecordProperty("restored_ms", figures);
  for (size_t i = 0; i < restored.size(); ++i) EXPECT_LT(restored[i], 500) << "restart " << i << ":" << figures;
}

// The path is cut: no end and no reset reaches the device. Within about ten seconds it reports
// the lost connection, whether it is idle or an application keeps reading (each read waiting out
// its time-out), and once the path is mended the keeper connects again, to the same module or
// to one that restarted meanwhile.
TEST_F(OtherHost, ADeviceNoticesACutPathAndReconnectsOnceItIsMended) {
  struct Case {
    const char* name;
    bool restarted;
    bool reading;
  };
  for (const Case& c : {Case{"idle, same module", false, false}, Case{"idle, module restarted meanwhile", true, false},
                        Case{"reading, same module", false, true}}) {
    SCOPED_TRACE(c.name);
    const bool restarted = c.restarted;
    ASSERT_EQ(Kvlab_NeedConnect(device->handle(), true), Success);
    ASSERT_TRUE(AwaitCode(true));
    ASSERT_TRUE(ReadsOwnData());
    const size_t accepted = sim.Log().Events(EventKind::TcpAccept).size();
    ASSERT_TRUE(hosts.Cut());
    const auto cut = Clock::now();
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
      while (c.reading && !stopReading) {
        uint8_t bytes[2];
        Kvlab_MDReadfn3(device->handle(), kReadDhcpTime, sizeof bytes, bytes);
        std::this_thread::sleep_for(10ms);
      }
    });
    const bool noticed = AwaitCode(false, 30s);
    const long long took = ElapsedMs(cut);
    stopReading = true;
    reader.join();
    if (restarted) {
      ASSERT_TRUE(InModuleHost([&] { ASSERT_TRUE(server->Restart()); }));
    }
    ASSERT_TRUE(hosts.Mend());
    EXPECT_TRUE(noticed) << "still 0 after " << took << " ms";
    EXPECT_LT(took, 20000);
    ASSERT_TRUE(sim.Log().WaitFor(EventKind::TcpAccept, accepted + 1, kEventWait));
    ASSERT_TRUE(AwaitCode(true));
    EXPECT_TRUE(ReadsOwnData());
    Kvlab_NeedConnect(device->handle(), false);
  }
}

}  // namespace
