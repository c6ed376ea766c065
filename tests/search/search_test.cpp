// The network device search, run inside a pair of network namespaces that each test makes: the
// library searches in one, the modules answer in the other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvlab/kvlab.h"
#include "netns.h"
#include "search_support.h"

namespace {

using namespace std::chrono_literals;
using kvtest::NamespaceEntry;
using kvtest::NamespacePair;
using kvtest::RequestWatch;
using kvtest::WaitUntil;

constexpr size_t kReplyBuffer = 1024;
constexpr uint16_t kSearchPort = 8002;
constexpr auto kLongWait = 20s;
constexpr unsigned kNoAdapter = 0xFFFFFFFFu;

// Binds a socket of its own to address:port; the errno of a failed bind, 0 on success.
int TryBind(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr(address);
  local.sin_port = htons(port);
  const int result = bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
  close(fd);
  return result;
}

bool BufferUntouched(const char* buffer) {
  return std::all_of(buffer, buffer + kReplyBuffer, [](char c) { return c == 'x'; });
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pair_.Ok());
    inside_ = std::make_unique<NamespaceEntry>(pair_.search);
    ASSERT_TRUE(inside_->Ok());
  }

  void TearDown() override {
    Kvlab_NetStopSeekDevice();
    inside_.reset();
  }

  NamespacePair pair_;
  std::unique_ptr<NamespaceEntry> inside_;
};

TEST_F(SearchTest, StopWithoutStartSucceeds) {
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
}

TEST_F(SearchTest, NoModuleLeavesTheTableEmpty) {
  RequestWatch watch;
  ASSERT_TRUE(watch.Ok());
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  // Three requests heard: two whole cycles have waited for a reply in vain.
  ASSERT_TRUE(watch.WaitForRequests(3, kLongWait));
  EXPECT_EQ(Kvlab_NetDeviceFoundCount(), 0);
  char text[kReplyBuffer];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Kvlab_NetDeviceInfoFound(0, text), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_NetDeviceIpFound(0, text), KVLAB_SUCCESS);
  EXPECT_TRUE(BufferUntouched(text));
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
}

// An index into the local address list binds the search socket to that address and the search
// port; any other index leaves it unbound. Neither shows a message.
TEST_F(SearchTest, AdapterIndexChoosesTheLocalAddress) {
  ASSERT_EQ(Kvlab_NetGetLocalCount(), 1);
  struct Case {
    unsigned adapter;
    int bindResult;
  };
  for (const Case& c : {Case{0, EADDRINUSE}, Case{1, 0}, Case{kNoAdapter, 0}}) {
    kvtest::StderrCapture stderrText;
    ASSERT_EQ(Kvlab_NetStartSeekDevice(c.adapter), KVLAB_SUCCESS);
    EXPECT_EQ(TryBind(NamespacePair::kSearchAddress, kSearchPort), c.bindResult) << c.adapter;
    EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
    EXPECT_EQ(stderrText.Finish(), "") << c.adapter;
    EXPECT_TRUE(WaitUntil([] { return TryBind(NamespacePair::kSearchAddress, kSearchPort) == 0; }, kLongWait))
        << "the stopped search lets go of its address";
  }
}

// When the chosen address cannot be bound, the user is told and the search goes on unbound.
TEST_F(SearchTest, BindFailureIsReportedAndTheSearchGoesOnUnbound) {
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // Shared with the request watch below; the search's own socket does not share.
  const int on = 1;
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr(NamespacePair::kSearchAddress);
  local.sin_port = htons(kSearchPort);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  RequestWatch watch;
  ASSERT_TRUE(watch.Ok());
  ASSERT_EQ(Kvlab_NetGetLocalCount(), 1);

  kvtest::StderrCapture stderrText;
  ASSERT_EQ(Kvlab_NetStartSeekDevice(0), KVLAB_SUCCESS);
  EXPECT_EQ(stderrText.Finish(), ": bind error!\r\n\n");
  ASSERT_TRUE(watch.WaitForRequests(1, kLongWait));
  EXPECT_NE(watch.SourcePorts().back(), kSearchPort);
  close(holder);
}

// A second start ends the first search: its socket is closed, and every request after the
// first one of the new search comes from the new socket.
TEST_F(SearchTest, StartWhileRunningReplacesTheRunningSearch) {
  RequestWatch watch;
  ASSERT_TRUE(watch.Ok());
  const int baseline = kvtest::OpenDescriptorCount();
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(watch.WaitForRequests(1, kLongWait));
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return kvtest::OpenDescriptorCount() == baseline + 1; }, kLongWait));
  ASSERT_TRUE(watch.WaitForRequests(3, kLongWait));

  const auto& ports = watch.SourcePorts();
  const uint16_t first = ports.front();
  const auto change = std::find_if(ports.begin(), ports.end(), [&](uint16_t p) { return p != first; });
  EXPECT_TRUE(std::all_of(change, ports.end(), [&](uint16_t p) { return p == ports.back(); }))
      << "requests of the two searches never interleave";
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] { return kvtest::OpenDescriptorCount() == baseline; }, kLongWait));
}

// Starts and stops in quick succession while other threads read the table: every socket is
// closed once (a descriptor opened meanwhile stays open), and nothing races.
TEST_F(SearchTest, RepeatedStartAndStopWhileReading) {
  const int baseline = kvtest::OpenDescriptorCount();
  std::atomic<bool> reading{true};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&reading] {
      char text[kReplyBuffer];
      while (reading.load()) {
        const int count = Kvlab_NetDeviceFoundCount();
        Kvlab_NetDeviceInfoFound(static_cast<unsigned>(count), text);
        Kvlab_NetDeviceIpFound(0, text);
        std::this_thread::yield();
      }
    });
  }
  int sentinel = -1;
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
    if (round == 0) sentinel = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
    EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
  }
  reading.store(false);
  for (auto& reader : readers) reader.join();
  ASSERT_GE(sentinel, 0);
  EXPECT_TRUE(WaitUntil([&] { return kvtest::OpenDescriptorCount() == baseline + 1; }, kLongWait));
  EXPECT_EQ(fcntl(sentinel, F_GETFD), FD_CLOEXEC) << "a descriptor opened during the searches stays open";
  close(sentinel);
}

}  // namespace
