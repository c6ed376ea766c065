#pragma once
// Answers the device search: a datagram of exactly "KVPX" on the search port gets
// "KVPX,<MAC>,<IP>,<mask>,<gateway>,<command port>,<data port>,<product>,<answer number>",
// the MAC as "00:11:22:33:44:55" and the rest from the module's network block, so a changed
// setting shows in the next answer. The answer number counts the answers given, so that
// successive answers differ.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "rx4070sim/sim_module.h"

namespace rx4070sim {

struct SearchOptions {
  // The address the responder serves and answers from; "0.0.0.0" for any.
  std::string address = kDefaultAddress;
  int port = kDefaultSearchPort;  // 0: pick a free port (tests)
  // Also hear the limited broadcast 255.255.255.255, as a real module does. Only for a network
  // namespace of the test's own (or loopback): answers go back to whoever asked.
  bool hearBroadcast = false;
};

// The reply text the module gives now (without faults).
std::string SearchReplyText(const ModuleState& state, unsigned answerNumber);

class SearchResponder {
 public:
  SearchResponder(SimModule& module, SearchOptions options = SearchOptions());
  ~SearchResponder();
  SearchResponder(const SearchResponder&) = delete;
  SearchResponder& operator=(const SearchResponder&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();
  bool Running() const { return running_; }
  int Port() const { return port_; }

 private:
  void Run();

  SimModule& module_;
  SearchOptions options_;
  std::atomic<int> port_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  int unicastFd_ = -1;
  int broadcastFd_ = -1;
  int wakeFd_ = -1;
  unsigned answers_ = 0;  // touched by the responder thread only
  std::thread thread_;
};

}  // namespace rx4070sim
