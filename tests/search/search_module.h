#pragma once
// One simulated module answering the search on port 8002 in the modules' namespace of a
// NamespacePair, from the address 10.77.0.2 like every module there; the address in its reply is
// its own setting. Header-only, so that any test that makes namespaces can use it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "netns.h"
#include "rx4070sim/search_responder.h"
#include "rx4070sim/sim_module.h"

namespace kvtest {

class SearchModule {
 public:
  static constexpr int kSearchPort = 8002;

  SearchModule(const NamespacePair& pair, std::array<uint8_t, 6> mac, std::array<uint8_t, 4> ip)
      : sim_(Config(mac, ip)), responder_(sim_, rx4070sim::SearchOptions{"0.0.0.0", kSearchPort, true}) {
    // Its sockets are made inside the modules' namespace and stay there.
    NamespaceEntry there(pair.modules);
    started_ = there.Ok() && responder_.Start(&error_);
  }

  bool Ok() const { return started_; }
  const std::string& Error() const { return error_; }
  rx4070sim::SimModule& Sim() { return sim_; }

  std::vector<rx4070sim::Event> Requests() const { return sim_.Log().Events(rx4070sim::EventKind::Search); }
  std::string LatestReply() const {
    const auto requests = Requests();
    return requests.empty() ? std::string() : requests.back().reply;
  }

 private:
  static rx4070sim::ModuleConfig Config(std::array<uint8_t, 6> mac, std::array<uint8_t, 4> ip) {
    rx4070sim::ModuleConfig config;
    config.mac = mac;
    config.ip = ip;
    return config;
  }

  mutable rx4070sim::SimModule sim_;
  rx4070sim::SearchResponder responder_;
  bool started_ = false;
  std::string error_;
};

}  // namespace kvtest
