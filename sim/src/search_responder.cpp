/*
 * Answers UDP search requests for one simulated module. Start opens the sockets and a wake
 * eventfd, then starts a thread running Run; Stop wakes that thread, joins it and closes the
 * sockets. Run waits on the wake fd and on one or two search sockets. It answers only a datagram
 * that is exactly the search magic, with a comma-separated line built from the module's state. The
 * module's faults may silence a reply or replace it, and every accepted request is logged.
 */
#include "rx4070sim/search_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket_util.h"

namespace rx4070sim {

// answerNumber is the last field. Run passes answers_ + 1, so the first reply sent carries 1.
std::string SearchReplyText(const ModuleState& state, unsigned answerNumber) {
  return std::string(kSearchMagic) + "," + MacText(state.Mac()) + "," + state.IpText() + "," +
         state.MaskText() + "," + state.GatewayText() + "," + std::to_string(state.CmdPort()) +
         "," + std::to_string(state.DataPort()) + "," + state.ProductName() + "," +
         std::to_string(answerNumber);
}

SearchResponder::SearchResponder(SimModule& module, SearchOptions options)
    : module_(module), options_(std::move(options)) {}

SearchResponder::~SearchResponder() { Stop(); }

bool SearchResponder::Start(std::string* error) {
  if (running_) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    // Resets each descriptor to -1 after closing it, so a later Start or Stop does not close it
    // again.
    for (int* fd : {&unicastFd_, &broadcastFd_, &wakeFd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return false;
  };
  // Several modules in one namespace share the search port, as modules on one network do.
  unicastFd_ = BoundUdpSocket(options_.address, options_.port, true);
  if (unicastFd_ < 0) return fail("search bind " + options_.address + ":" + std::to_string(options_.port));
  sockaddr_in bound;
  socklen_t length = sizeof bound;
  // With port 0 the kernel picks a free port. Reading it back lets the broadcast socket bind the
  // same port and a restart reuse it.
  getsockname(unicastFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  options_.port = port_;
  // A socket bound to one address does not hear broadcasts; a second one bound to the limited
  // broadcast address does. Answers still leave from the served address.
  if (options_.hearBroadcast && options_.address != "0.0.0.0") {
    broadcastFd_ = BoundUdpSocket("255.255.255.255", port_, true);
    if (broadcastFd_ < 0) return fail("search bind 255.255.255.255:" + std::to_string(port_));
  }
  wakeFd_ = MakeWakeFd();
  if (wakeFd_ < 0) return fail("eventfd");
  // Cleared here so that a Start after a Stop runs its loop again.
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&SearchResponder::Run, this);
  return true;
}

void SearchResponder::Stop() {
  // Descriptors are closed only after the join, so the thread never polls a closed descriptor.
  if (!running_) return;
  stop_ = true;
  Wake(wakeFd_);
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&unicastFd_, &broadcastFd_, &wakeFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  running_ = false;
}

void SearchResponder::Run() {
  while (!stop_) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {unicastFd_, POLLIN, 0}, {broadcastFd_, POLLIN, 0}};
    // The broadcast socket is last in the array, so a count of 2 leaves it out when it was never
    // opened.
    const nfds_t count = broadcastFd_ >= 0 ? 3 : 2;
    if (poll(fds, count, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) DrainWake(wakeFd_);
    if (stop_) break;
    for (nfds_t i = 1; i < count; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buffer[kMaxCommandDatagram];
      sockaddr_in from;
      socklen_t fromLength = sizeof from;
      const ssize_t got = recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) continue;
      // Only the bare request: another module's answer also starts with the magic and must
      // not be answered, or two modules would talk to each other for ever.
      if (got != kSearchMagicLength || std::memcmp(buffer, kSearchMagic, kSearchMagicLength) != 0) {
        continue;
      }
      Event event;
      event.kind = EventKind::Search;
      event.peer = PeerText(from);
      event.text.assign(buffer, static_cast<size_t>(got));
      std::string reply = SearchReplyText(module_.State(), answers_ + 1);
      bool send = true;
      // A Silent fault logs NoReply and sends nothing. Any other kind sends its payload in place
      // of the reply and still counts as an answer.
      if (const auto fault = module_.Faults().TakeSearchFault()) {
        if (fault->kind == SearchFaultKind::Silent) {
          send = false;
        } else {
          reply = fault->payload;
        }
      }
      if (send) {
        ++answers_;
        event.reply = reply;
      } else {
        event.outcome = Outcome::NoReply;
      }
      module_.Log().Append(std::move(event));
      if (send) {
        // Always sent from the unicast socket to the sender's address, even when the request came
        // in on the broadcast socket.
        sendto(unicastFd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
               fromLength);
      }
    }
  }
}

}  // namespace rx4070sim
