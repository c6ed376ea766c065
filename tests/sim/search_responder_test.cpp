// The search responder over loopback: who it answers, what the answer holds, its faults.
#include <gtest/gtest.h>

#include "rx4070sim/search_responder.h"
#include "sim_test_support.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;
using simtest::Fields;
using simtest::UdpClient;

class SearchResponderTest : public ::testing::Test {
 protected:
  // The module sits on loopback with a fixed MAC, so the reply's address and MAC fields can be
  // checked exactly.
  void SetUp() override {
    ModuleConfig config;
    config.ip = {127, 0, 0, 1};
    config.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    module = std::make_unique<SimModule>(config);
    // Port zero lets the system pick a free port, and Port() then reports the one actually bound.
    responder = std::make_unique<SearchResponder>(*module, SearchOptions{"127.0.0.1", 0, false});
    std::string error;
    ASSERT_TRUE(responder->Start(&error)) << error;
  }

  std::unique_ptr<SimModule> module;
  std::unique_ptr<SearchResponder> responder;
  UdpClient udp;
};

TEST_F(SearchResponderTest, AnswersTheRequestWithMacAndAddress) {
  const auto reply = udp.Exchange("127.0.0.1", responder->Port(), "KVPX");
  ASSERT_TRUE(reply);
  EXPECT_GE(reply->bytes.size(), static_cast<size_t>(kSearchReplyMinLength));
  // The reply layout is "KVPX,", then the 17-character MAC, then a comma at index 5 + 17 = 22.
  EXPECT_EQ(reply->bytes.compare(0, 5, "KVPX,"), 0);
  EXPECT_EQ(reply->bytes.substr(5, 17), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(reply->bytes[22], ',');
  const auto fields = Fields(reply->bytes);
  ASSERT_GE(fields.size(), 4u);
  EXPECT_EQ(fields[2], "127.0.0.1");
  EXPECT_EQ(fields[3], "255.255.255.0");
  EXPECT_EQ(reply->source, "127.0.0.1");
  EXPECT_EQ(reply->sourcePort, responder->Port());
}

TEST_F(SearchResponderTest, SuccessiveAnswersDifferAndFollowTheSettings) {
  const auto first = udp.Exchange("127.0.0.1", responder->Port(), "KVPX");
  module->State().SetIp({127, 0, 0, 9});
  const auto second = udp.Exchange("127.0.0.1", responder->Port(), "KVPX");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->bytes, second->bytes);
  // The last field counts the answers: 1 for the first and 2 for the second. The address change
  // made between the two requests shows up in the second reply.
  EXPECT_EQ(Fields(first->bytes).back(), "1");
  EXPECT_EQ(Fields(second->bytes).back(), "2");
  EXPECT_EQ(Fields(second->bytes)[2], "127.0.0.9");
}

TEST_F(SearchResponderTest, IgnoresAnythingButTheBareRequest) {
  // The four near misses are one character short, one extra, lowercase, and a text shaped like a
  // reply; none is answered or logged.
  for (const std::string other : {"KVP", "KVPXX", "kvpx", "KVPX,00:11:22:33:44:55,1.2.3.4,5"}) {
    ASSERT_TRUE(udp.Send("127.0.0.1", responder->Port(), other));
  }
  // The request after them is answered, and it is the only answer.
  const auto reply = udp.Exchange("127.0.0.1", responder->Port(), "KVPX");
  ASSERT_TRUE(reply);
  EXPECT_EQ(Fields(reply->bytes).back(), "1");
  // A zero-wait Receive finding nothing shows that no stray answer is queued behind the counted
  // one.
  EXPECT_FALSE(udp.Receive(0ms));
  EXPECT_EQ(module->Log().Events(EventKind::Search).size(), 1u);
}

TEST_F(SearchResponderTest, FaultsGiveSilenceOrAGivenReply) {
  // The 33-character prefix plus "abcdef" gives 39 bytes.
  const std::string short39 = std::string("KVPX,00:11:22:33:44:55,127.0.0.1,") + "abcdef";
  ASSERT_EQ(short39.size(), 39u);
  // The faults take effect in the order added: the first request gets silence, the second gets the
  // raw text, and the third gets a normal reply.
  module->Faults().AddSearchFault({SearchFaultKind::Silent, "", 1});
  module->Faults().AddSearchFault({SearchFaultKind::Raw, short39, 1});
  ASSERT_TRUE(udp.Send("127.0.0.1", responder->Port(), "KVPX"));
  // Waiting for the logged event ensures the silent request has been handled before the socket is
  // checked for nothing.
  ASSERT_TRUE(module->Log().WaitFor(EventKind::Search, 1, 5s));
  EXPECT_FALSE(udp.Receive(0ms));
  EXPECT_EQ(udp.Exchange("127.0.0.1", responder->Port(), "KVPX")->bytes, short39);
  EXPECT_EQ(udp.Exchange("127.0.0.1", responder->Port(), "KVPX")->bytes.substr(0, 5), "KVPX,");
}

TEST(SearchResponderPair, TwoModulesOnOnePortAnswerFromTheirOwnAddresses) {
  ModuleConfig a;
  a.ip = {127, 0, 0, 1};
  ModuleConfig b;
  b.ip = {127, 0, 0, 2};
  b.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
  SimModule first(a);
  SimModule second(b);
  SearchResponder one(first, SearchOptions{"127.0.0.1", 0, false});
  ASSERT_TRUE(one.Start());
  // The second responder binds the first one's port on another loopback address, so each answers
  // only on its own address.
  SearchResponder two(second, SearchOptions{"127.0.0.2", one.Port(), false});
  ASSERT_TRUE(two.Start());
  UdpClient udp;
  const auto fromOne = udp.Exchange("127.0.0.1", one.Port(), "KVPX");
  const auto fromTwo = udp.Exchange("127.0.0.2", one.Port(), "KVPX");
  ASSERT_TRUE(fromOne && fromTwo);
  EXPECT_EQ(fromOne->source, "127.0.0.1");
  EXPECT_EQ(fromTwo->source, "127.0.0.2");
  EXPECT_EQ(Fields(fromTwo->bytes)[1], "00:11:22:33:44:56");
  EXPECT_EQ(Fields(fromTwo->bytes)[2], "127.0.0.2");
}

TEST(SearchResponderStart, StopsAndStartsAgainOnItsPort) {
  SimModule module;
  SearchResponder responder(module, SearchOptions{"127.0.0.1", 0, false});
  ASSERT_TRUE(responder.Start());
  const int port = responder.Port();
  responder.Stop();
  EXPECT_FALSE(responder.Running());
  ASSERT_TRUE(responder.Start());
  // After Stop, Start binds the same port again instead of a new ephemeral one.
  EXPECT_EQ(responder.Port(), port);
  UdpClient udp;
  EXPECT_TRUE(udp.Exchange("127.0.0.1", port, "KVPX"));
  SearchResponder bad(module, SearchOptions{"no-address", 0, false});
  // An address that does not parse makes Start fail.
  EXPECT_FALSE(bad.Start());
}

}  // namespace
