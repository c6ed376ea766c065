// The search responder hears the limited broadcast, as a module on a network does. Broadcasts
// are sent only inside two network namespaces that this test makes and removes: the modules in
// one, the searcher in the other, joined by a veth pair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "rx4070sim/search_responder.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;

// Runs the command through the shell with all output discarded, and is true only when it exits
// with status zero.
bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class Namespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root or a working ip tool the test is skipped, so searcher and modules stay empty
    // and TearDown deletes nothing.
    if (geteuid() != 0 || !Shell("ip -V")) GTEST_SKIP() << "needs root and iproute2";
    // The process id makes the namespace and veth names unique, so two runs at once do not clash.
    const std::string id = std::to_string(getpid());
    searcher = "rxsim-s-" + id;
    modules = "rxsim-m-" + id;
    const std::string s = "vs" + id;
    const std::string m = "vm" + id;
    // The && chain stops at the first failing step. The module side gets two addresses so each
    // responder can bind its own, and the searcher's default route through the veth gives the
    // limited broadcast a way out.
    made = Shell("ip netns add " + searcher) && Shell("ip netns add " + modules) &&
           Shell("ip link add " + s + " netns " + searcher + " type veth peer name " + m +
               " netns " + modules) &&
           Shell("ip -n " + searcher + " addr add 10.77.0.1/24 dev " + s) &&
           Shell("ip -n " + modules + " addr add 10.77.0.2/24 dev " + m) &&
           Shell("ip -n " + modules + " addr add 10.77.0.3/24 dev " + m) &&
           Shell("ip -n " + searcher + " link set " + s + " up") &&
           Shell("ip -n " + modules + " link set " + m + " up") &&
           Shell("ip -n " + searcher + " route add default dev " + s);
    ASSERT_TRUE(made) << "could not set up the namespaces";
  }
  void TearDown() override {
    // The names are set before any step runs, so a setup that failed partway is still removed.
    // Deleting a namespace also takes its end of the veth pair, and with it the peer.
    if (!searcher.empty()) Shell("ip netns del " + searcher);
    if (!modules.empty()) Shell("ip netns del " + modules);
  }

  // Runs work on a thread of its own inside the namespace; sockets made there stay in it.
  static bool InNamespace(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    // setns on a separate thread moves only that thread, so the test's main thread keeps its own
    // network namespace. join makes entered final before it is read.
    std::thread inside([&] {
      const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (entered) work();
    });
    inside.join();
    return entered;
  }

  std::string searcher;
  std::string modules;
  bool made = false;
};

TEST_F(Namespaces, TwoModulesAnswerOneBroadcast) {
  ModuleConfig a;
  a.ip = {10, 77, 0, 2};
  ModuleConfig b;
  b.ip = {10, 77, 0, 3};
  b.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  SimModule first(a);
  SimModule second(b);
  SearchResponder one(first, SearchOptions{"10.77.0.2", kDefaultSearchPort, true});
  SearchResponder two(second, SearchOptions{"10.77.0.3", kDefaultSearchPort, true});
  std::string error;
  // The responders' sockets are opened inside the modules namespace. Both share kDefaultSearchPort
  // and differ only in the bound address.
  ASSERT_TRUE(InNamespace(modules, [&] {
    ASSERT_TRUE(one.Start(&error)) << error;
    ASSERT_TRUE(two.Start(&error)) << error;
  }));

  std::set<std::string> sources;
  std::set<std::string> macs;
  ASSERT_TRUE(InNamespace(searcher, [&] {
    // The searcher's socket: broadcasts allowed, bound to its own address.
    const int on = 1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDefaultSearchPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.1", &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ASSERT_EQ(sendto(fd, kSearchMagic, kSearchMagicLength, 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
              kSearchMagicLength);
    // The loop tries for at most two replies, one per module, and waits five seconds for each. A
    // missing reply ends the loop and leaves the sets short, so the checks below fail.
    for (int i = 0; i < 2; ++i) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 5000) != 1) break;
      char buffer[1024];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // A reply shorter than the minimum is dropped but still uses up one of the two tries.
      if (got < kSearchReplyMinLength) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      sources.insert(text);
      // The 17 characters after the five-byte prefix are the MAC as text: 6 pairs of hex digits
      // plus 5 colons.
      macs.insert(std::string(buffer + 5, 17));
    }
    close(fd);
  }));
  EXPECT_EQ(sources, (std::set<std::string>{"10.77.0.2", "10.77.0.3"}));
  // Module a keeps the MAC from ModuleConfig's defaults, and only b's last byte differs.
  EXPECT_EQ(macs, (std::set<std::string>{"00:11:22:33:44:55", "00:11:22:33:44:66"}));
  one.Stop();
  two.Stop();
}

}  // namespace
