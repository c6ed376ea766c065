// The network device search, run inside a pair of network namespaces that each test makes: the
// library searches in one, the modules answer in the other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "rx4070sim/search_responder.h"
#include "rx4070sim/sim_module.h"
#include "search_module.h"
#include "search_support.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using kvtest::NamespaceEntry;
using kvtest::NamespacePair;
using kvtest::RequestWatch;
using kvtest::WaitUntil;
using rx4070sim::EventKind;
using rx4070sim::SearchFault;
using rx4070sim::SearchFaultKind;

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


using Module = kvtest::SearchModule;

std::string FoundReply(unsigned index) {
  char text[kReplyBuffer] = {};
  EXPECT_EQ(Kvlab_NetDeviceInfoFound(index, text), KVLAB_SUCCESS);
  return text;
}

std::string FoundIp(unsigned index) {
  char text[kReplyBuffer] = {};
  EXPECT_EQ(Kvlab_NetDeviceIpFound(index, text), KVLAB_SUCCESS);
  return text;
}

// The MAC texts of the table, in table order.
std::vector<std::string> FoundMacs() {
  std::vector<std::string> macs;
  const int count = Kvlab_NetDeviceFoundCount();
  for (int i = 0; i < count; ++i) macs.push_back(FoundReply(static_cast<unsigned>(i)).substr(5, 17));
  return macs;
}

bool FoundCountIs(int count) {
  return WaitUntil([count] { return Kvlab_NetDeviceFoundCount() == count; }, kLongWait);
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::CanMakeNamespaces()) GTEST_SKIP() << "network namespaces need root";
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
    testing_support::StderrCapture stderrText;
    ASSERT_EQ(Kvlab_NetStartSeekDevice(c.adapter), KVLAB_SUCCESS);
    EXPECT_EQ(TryBind(NamespacePair::kSearchAddress, kSearchPort), c.bindResult) << c.adapter;
    EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
    EXPECT_EQ(stderrText.Take(), "") << c.adapter;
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

  testing_support::StderrCapture stderrText;
  ASSERT_EQ(Kvlab_NetStartSeekDevice(0), KVLAB_SUCCESS);
  EXPECT_EQ(stderrText.Take(), ": bind error!\r\n\n");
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


// The smaller MAC text comes first whichever module answered first; each entry's address is the
// third field of its reply.
TEST_F(SearchTest, TwoModulesGiveTwoEntriesInOrderOfTheirMacTexts) {
  Module late(pair_, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0E}, {10, 77, 0, 21});
  Module early(pair_, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xE0}, {10, 77, 0, 22});
  ASSERT_TRUE(late.Ok()) << late.Error();
  ASSERT_TRUE(early.Ok()) << early.Error();
  late.Sim().Faults().AddSearchFault(SearchFault{SearchFaultKind::Silent, "", 1});

  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(FoundCountIs(1));
  EXPECT_EQ(FoundMacs(), std::vector<std::string>{"00:1A:2B:3C:4D:E0"});
  ASSERT_TRUE(FoundCountIs(2));
  EXPECT_EQ(FoundMacs(), (std::vector<std::string>{"00:1A:2B:3C:4D:0E", "00:1A:2B:3C:4D:E0"}));
  EXPECT_EQ(FoundIp(0), "10.77.0.21");
  EXPECT_EQ(FoundIp(1), "10.77.0.22");

  char text[kReplyBuffer];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Kvlab_NetDeviceInfoFound(2, text), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_NetDeviceIpFound(2, text), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_NetDeviceInfoFound(0, nullptr), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_NetDeviceIpFound(0, nullptr), KVLAB_SUCCESS);
  EXPECT_TRUE(BufferUntouched(text));
}

// Every answer of the module differs (it counts them); the entry follows the latest one.
TEST_F(SearchTest, OneModuleAnsweringManyCyclesKeepsOneEntryWithItsLatestReply) {
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  EXPECT_TRUE(WaitUntil([&] {
    return module.Requests().size() >= 4 && Kvlab_NetDeviceFoundCount() == 1 && FoundReply(0) == module.LatestReply();
  }, kLongWait)) << "table: " << FoundReply(0) << " module: " << module.LatestReply();
  EXPECT_EQ(Kvlab_NetDeviceFoundCount(), 1);
  EXPECT_EQ(FoundIp(0), "10.77.0.2");
}

// Only a datagram of at least 40 bytes that begins with "KVPX" is a reply. The module gives
// three odd answers before its own ones; each would make an entry of its own MAC text.
TEST_F(SearchTest, ShortAndForeignRepliesAreDropped) {
  const std::string shortReply = "KVPX,AA:AA:AA:AA:AA:AA,10.77.0.9,1,22,3";
  const std::string foreignReply = "KVPY,BB:BB:BB:BB:BB:BB,10.77.0.9,255.255.255.0,10.77.0.1,502";
  const std::string shortestReply = "KVPX,CC:CC:CC:CC:CC:CC,10.77.0.9,1,22,34";
  ASSERT_EQ(shortReply.size(), 39u);
  ASSERT_EQ(shortestReply.size(), 40u);
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  for (const std::string& payload : {shortReply, foreignReply, shortestReply}) {
    module.Sim().Faults().AddSearchFault(SearchFault{SearchFaultKind::Raw, payload, 1});
  }

  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(FoundCountIs(2));
  EXPECT_EQ(FoundMacs(), (std::vector<std::string>{"00:11:22:33:44:55", "CC:CC:CC:CC:CC:CC"}));
  EXPECT_EQ(FoundReply(1), shortestReply);
}

// The address is the third field: up to the next "," or, without one, to the reply's end; a
// reply with fewer fields gives an empty text. A reply is kept up to its first zero byte.
TEST_F(SearchTest, AddressIsTheThirdFieldOfTheReplyText) {
  struct Case {
    std::string payload;
    std::string reply;
    std::string ip;
  };
  const std::vector<Case> cases{
      {"KVPX,12:12:12:12:12:12,10.77.0.5,255.255.255.0,10.77.0.1,502", "", "10.77.0.5"},
      {"KVPX,DD:DD:DD:DD:DD:DD,10.77.0.6 and nothing after it", "", "10.77.0.6 and nothing after it"},
      {"KVPX,EE:EE:EE:EE:EE:EE;10.77.0.7;no further field", "", ""},
      {"KVPX,FF:FF:FF:FF:FF:FF,,10.77.0.8,an empty third field", "", ""},
      {"KVPX,AB:AB:AB:AB:AB:AB,10.77.0.9\0,hidden,after,the,zero,byte"s,
       "KVPX,AB:AB:AB:AB:AB:AB,10.77.0.9", "10.77.0.9"},
  };
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  for (const Case& c : cases) {
    ASSERT_GE(c.payload.size(), 40u);
    module.Sim().Faults().AddSearchFault(SearchFault{SearchFaultKind::Raw, c.payload, 1});
  }
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(FoundCountIs(static_cast<int>(cases.size()) + 1));
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);

  const std::vector<std::string> macs = FoundMacs();
  for (const Case& c : cases) {
    const std::string mac = c.payload.substr(5, 17);
    const auto at = std::find(macs.begin(), macs.end(), mac);
    ASSERT_NE(at, macs.end()) << mac;
    const auto index = static_cast<unsigned>(at - macs.begin());
    EXPECT_EQ(FoundReply(index), c.reply.empty() ? c.payload : c.reply) << mac;
    EXPECT_EQ(FoundIp(index), c.ip) << mac;
  }
}

// The search binds to the chosen local address and the search port, and the module's answers
// reach it there; with an index out of range it asks from a port of the system's choosing.
TEST_F(SearchTest, ModuleSeesTheSearchFromTheChosenAddress) {
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  ASSERT_EQ(Kvlab_NetGetLocalCount(), 1);
  const std::string bound = std::string(NamespacePair::kSearchAddress) + ":" + std::to_string(kSearchPort);
  for (const unsigned adapter : {0u, 1u}) {
    module.Sim().Log().Clear();
    ASSERT_EQ(Kvlab_NetStartSeekDevice(adapter), KVLAB_SUCCESS);
    ASSERT_TRUE(FoundCountIs(1)) << adapter;
    ASSERT_TRUE(module.Sim().Log().WaitFor(EventKind::Search, 1, kLongWait));
    const std::string peer = module.Requests().front().peer;
    if (adapter == 0) {
      EXPECT_EQ(peer, bound);
    } else {
      EXPECT_NE(peer, bound);
      EXPECT_EQ(peer.rfind(std::string(NamespacePair::kSearchAddress) + ":", 0), 0u) << peer;
    }
    EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
  }
}

// The key of an entry is the 17 characters from byte 5 of the reply, whatever stands before or
// after them: replies that differ only outside them are one module, and one character of the 17
// makes another. The module gives these answers before its own ones.
TEST_F(SearchTest, EntriesAreKeyedOnTheSeventeenCharactersAfterTheMagic) {
  const std::vector<std::string> answers{
      "KVPX,11:22:33:44:55:66,10.77.0.31,the first of its MAC text, replaced later",
      "KVPX,11:22:33:44:55:67,10.77.0.32,a MAC text that differs in its last character",
      "KVPX,01:22:33:44:55:66,10.77.0.33,a MAC text that differs in its first character",
      "KVPX;11:22:33:44:55:66,10.77.0.34,the byte before the MAC text is not looked at",
      "KVPX,11:22:33:44:55:67+more,10.77.0.35,what follows the 17 characters is not looked at",
  };
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  for (const std::string& payload : answers) {
    ASSERT_GE(payload.size(), 40u);
    module.Sim().Faults().AddSearchFault(SearchFault{SearchFaultKind::Raw, payload, 1});
  }
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(WaitUntil([] {
    const std::vector<std::string> macs = FoundMacs();
    return std::find(macs.begin(), macs.end(), "00:11:22:33:44:55") != macs.end();
  }, kLongWait)) << "the module's own reply comes after the five";
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);

  ASSERT_EQ(Kvlab_NetDeviceFoundCount(), 4);
  EXPECT_EQ(FoundReply(0).rfind("KVPX,00:11:22:33:44:55,10.77.0.2,", 0), 0u) << FoundReply(0);
  EXPECT_EQ(FoundReply(1), answers[2]);
  EXPECT_EQ(FoundReply(2), answers[3]);
  EXPECT_EQ(FoundReply(3), answers[4]);
}

// A socket bound to the search port may hear its own request, 4 bytes, before the reply: the
// search skips such a datagram and reads the reply behind it in the same cycle. A module of the
// test's own answers the first request with the 4 bytes and then its reply, and the search is
// stopped at once, so that only that cycle can read the reply.
TEST_F(SearchTest, RequestHeardBackIsSkippedAndTheReplyBehindItReadInTheSameCycle) {
  const std::string reply = "KVPX,0A:1B:2C:3D:4E:5F,10.77.0.2,255.255.255.0,10.77.0.1,502,heard back";
  int module = -1;
  {
    NamespaceEntry there(pair_.modules);
    ASSERT_TRUE(there.Ok());
    module = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(module, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kSearchPort);
    ASSERT_EQ(bind(module, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);
  }
  struct CloseAfter {
    int fd;
    ~CloseAfter() { close(fd); }
  } closeAfter{module};

  // A cycle waits 1000 ms for what it reads: an answer that took longer proves nothing, so the
  // test tries a few times. The search that skips nothing never reads the reply in any of them.
  bool found = false;
  for (int attempt = 0; attempt < 3 && !found; ++attempt) {
    char request[kReplyBuffer];
    while (recv(module, request, sizeof request, MSG_DONTWAIT) >= 0) {
    }
    ASSERT_EQ(Kvlab_NetStartSeekDevice(0), KVLAB_SUCCESS);
    pollfd wait{module, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 10000), 1) << "no search request";
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ASSERT_EQ(recvfrom(module, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length), 4);
    ASSERT_EQ(std::string(request, 4), "KVPX");
    for (const std::string& datagram : {std::string("KVPX"), reply}) {
      ASSERT_EQ(sendto(module, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from), length),
                static_cast<ssize_t>(datagram.size()));
    }
    EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
    found = Kvlab_NetDeviceFoundCount() == 1 && FoundReply(0) == reply;
  }
  EXPECT_TRUE(found);
}

// After a stop the modules found stay readable; the next start empties the table, which then
// fills again.
TEST_F(SearchTest, StopKeepsTheTableAndRestartEmptiesIt) {
  Module module(pair_, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {10, 77, 0, 2});
  ASSERT_TRUE(module.Ok()) << module.Error();
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  ASSERT_TRUE(FoundCountIs(1));
  EXPECT_EQ(Kvlab_NetStopSeekDevice(), KVLAB_SUCCESS);
  const std::string kept = FoundReply(0);
  EXPECT_EQ(kept.rfind("KVPX,00:11:22:33:44:55,10.77.0.2,", 0), 0u) << kept;
  EXPECT_EQ(Kvlab_NetDeviceFoundCount(), 1);
  EXPECT_EQ(FoundIp(0), "10.77.0.2");

  // Silent for now, so that nothing can refill the table before it is looked at.
  module.Sim().Faults().AddSearchFault(SearchFault{SearchFaultKind::Silent, "", rx4070sim::kForever});
  module.Sim().Log().Clear();
  ASSERT_EQ(Kvlab_NetStartSeekDevice(kNoAdapter), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_NetDeviceFoundCount(), 0);
  ASSERT_TRUE(module.Sim().Log().WaitFor(EventKind::Search, 1, kLongWait));
  EXPECT_EQ(Kvlab_NetDeviceFoundCount(), 0);
  module.Sim().Faults().Clear();
  ASSERT_TRUE(FoundCountIs(1));
  EXPECT_NE(FoundReply(0), kept);
}

}  // namespace
