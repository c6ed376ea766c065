// UDP text commands to the module on its command port ("CLOSECMD", "GETTCPSTATUS", "RESET"):
// one datagram out, one reply back, a fresh socket per exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "rx4070_dev.h"

namespace {

constexpr size_t kReplyBuffer = 255;
// How long a command that may be sent again waits for its reply before it is sent again: a
// datagram lost on the way, or to a module that was restarting, costs this much, not the whole
// time-out.
constexpr auto kResendGap = std::chrono::milliseconds(50);
constexpr char kRefusal[] = "ERROR";

// The exchange's socket, closed on every way out.
class UdpSocket {
 public:
  UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool SetReceiveTimeout(int fd, std::chrono::microseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

KvError RX4070Dev::SendCommand(const std::string& command, unsigned timeoutMs, std::string& reply, bool resend) {
  UdpSocket udp;
  if (udp.fd() < 0) return SocketError;

  sockaddr_in module{};
  module.sin_family = AF_INET;
  module.sin_port = htons(static_cast<uint16_t>(CmdPort));
  // The system's dotted-address rules: "127.1" and "0x7f.0.0.1" are addresses too.
  if (inet_aton(IP.c_str(), &module.sin_addr) == 0) return SocketError;

  // Without this a datagram socket that is not connected never hears the module's host report
  // that nothing listens on the port, and the exchange would wait out the whole time-out; with
  // it, the report ends the receive below as a failure. Replies from another address are still
  // told apart by their source, as before.
  const int reportErrors = 1;
  if (setsockopt(udp.fd(), IPPROTO_IP, IP_RECVERR, &reportErrors, sizeof reportErrors) != 0) return SocketError;

  const auto send = [&]() -> KvError {
    const ssize_t sent = sendto(udp.fd(), command.data(), command.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&module), sizeof module);
    if (sent < 0) return SocketError;
    if (static_cast<size_t>(sent) < command.size()) return WriteFailed;
    return Success;
  };
  if (const KvError sent = send(); sent != Success) return sent;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The same datagram again, from the same socket, while no reply has come; any reply of the
  // module to either is the reply.
  Clock::time_point nextSend = resend ? Clock::now() + kResendGap : deadline;
  char buffer[kReplyBuffer];
  ssize_t received = 0;
  for (;;) {
    // A datagram from another sender does not end the wait, so each receive gets what is left.
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Timeout;
    if (now >= nextSend) {
      if (const KvError sent = send(); sent != Success) return sent;
      nextSend = std::min(deadline, now + kResendGap);
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(std::min(deadline, nextSend) - now);
    if (left.count() <= 0) continue;  // a zero SO_RCVTIMEO would wait for ever
    if (!SetReceiveTimeout(udp.fd(), left)) return SocketError;

    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    // MSG_TRUNC gives the datagram's real length, so an oversized reply is seen as such.
    received = recvfrom(udp.fd(), buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source),
                        &sourceLength);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the time-out or the next send
      return ReceiveFailed;  // a report that the port is closed (ECONNREFUSED) among them
    }
    if (source.sin_family != AF_INET || source.sin_addr.s_addr != module.sin_addr.s_addr) continue;
    if (static_cast<size_t>(received) > sizeof buffer) return ReceiveFailed;
    break;
  }

  // The reply text ends at the first zero byte.
  const char* end = std::find(buffer, buffer + received, '\0');
  const std::string text(static_cast<const char*>(buffer), end);
  if (text.find(kRefusal) != std::string::npos) {
    // A refusal is never handed back: with a comma and a line end it is an error report,
    // otherwise unreadable.
    const bool report = text.find(',') != std::string::npos && text.find("\r\n") != std::string::npos;
    return report ? BadReply : ReadFailed;
  }
  reply = text;
  return Success;
}

KvError RX4070Dev::ResetClient() {
  // The reset command exists only on the network side.
  if (ConnType != 0) return NotSupported;
  std::string reply;
  return SendCommand("RESET", TimeoutMs, reply);
}
