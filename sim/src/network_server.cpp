/*
 * Serves a simulated module over Modbus TCP and answers its text commands on a UDP socket bound to
 * the same port number, all from a single thread that polls the sockets. Start binds both sockets
 * and launches Run. Stop, Restart and DropConnections reach that thread only through the wake
 * descriptor, the stop and losing flags, and the drop counters guarded by dropLock. Run holds each
 * accepted session in clients, and it delays or captures replies through the responder and the
 * module's faults. Every session opened or closed, and every command taken, is appended to the
 * module's log.
 */
#include "rx4070sim/network_server.h"

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "modbus_responder.h"
#include "socket_util.h"

namespace rx4070sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 16;
// The number of fresh ports tried when the TCP listener picked a free port that turns out to be
// taken for UDP. Only used when the configured port is 0.
constexpr int kPortAttempts = 20;

// One accepted TCP session, owned by the loop thread.
struct Client {
  int fd = -1;
  std::string peer;
  // A reply held back by a delay fault; the session reads nothing more until it is sent, so
  // later requests wait behind it as they would on a slow module.
  bool holding = false;
  Bytes held;
  // The time at which the held reply goes out.
  Clock::time_point due;
};

// The log entry of a TCP session that opened or closed.
Event SessionEvent(EventKind kind, const Client& client) {
  Event event;
  event.kind = kind;
  event.transport = Transport::Tcp;
  event.peer = client.peer;
  return event;
}

}  // namespace

// Holds everything one run of the loop owns, so resetting loop_ closes it all.
struct NetworkServer::Loop {
  modbus_t* ctx = nullptr;
  int listenFd = -1;
  int udpFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  std::vector<Client> clients;
  ModbusResponder responder;

  // Callers raise dropsAsked and the loop thread raises dropsDone to match. Each caller waits for
  // its own ticket, so it waits for a drop made after it asked. When several drops are pending,
  // the last dropWithReset set is used for all of them.
  std::mutex dropLock;
  std::condition_variable dropDone;
  uint64_t dropsAsked = 0;
  uint64_t dropsDone = 0;
  bool dropWithReset = true;
  // Stopping in steps: commands are taken and not answered while losing is set.
  std::atomic<bool> losing{false};
  // The number of commands swallowed while losing; Stop waits for it to leave zero.
  std::atomic<int> lost{0};

  ~Loop() {
    for (Client& client : clients) CloseWithReset(client.fd);
    if (udpFd >= 0) close(udpFd);
    if (listenFd >= 0) close(listenFd);
    if (wakeFd >= 0) close(wakeFd);
    if (ctx) {
      // The context still refers to the last client socket it served, which was closed above, so
      // it is detached before being freed.
      modbus_set_socket(ctx, -1);
      modbus_free(ctx);
    }
  }
};

NetworkServer::NetworkServer(SimModule& module, NetworkOptions options)
    : module_(module), options_(std::move(options)) {}

// The flag is cleared so that Stop skips its wait of up to ten seconds for a command.
NetworkServer::~NetworkServer() {
  // Going away with its owner: no step waits for a command.
  options_.dropSessionsBeforeCommandPort = false;
  Stop();
}

// Does nothing when already running. On any failure it reports why in error, when given, and
// discards the partly built loop.
bool NetworkServer::Start(std::string* error) {
  if (running_) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    loop_.reset();
    return false;
  };
  // Only checks that the address parses; the port here is irrelevant.
  sockaddr_in probe;
  if (!MakeAddress(options_.address, 0, probe)) return fail("not an IPv4 address: " + options_.address);
  loop_ = std::make_unique<Loop>();
  if (!loop_->responder.Ready()) return fail(std::string("socketpair: ") + std::strerror(errno));
  loop_->wakeFd = MakeWakeFd();
  if (loop_->wakeFd < 0) return fail(std::string("eventfd: ") + std::strerror(errno));

  // With port 0 the TCP listener picks a free port; the UDP channel must get the same number,
  // so when that one is taken for UDP, try again with another.
  for (int attempt = 0;; ++attempt) {
    loop_->ctx = modbus_new_tcp(options_.address.c_str(), options_.port);
    if (!loop_->ctx) return fail(std::string("modbus_new_tcp: ") + modbus_strerror(errno));
    loop_->listenFd = modbus_tcp_listen(loop_->ctx, kListenBacklog);
    if (loop_->listenFd < 0) {
      return fail("listen on " + options_.address + ":" + std::to_string(options_.port) + ": " +
                  modbus_strerror(errno));
    }
    sockaddr_in bound;
    socklen_t length = sizeof bound;
    // With port 0 requested, this gives the port the listener actually got.
    getsockname(loop_->listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    const int port = ntohs(bound.sin_port);
    loop_->udpFd = BoundUdpSocket(options_.address, port, false);
    if (loop_->udpFd >= 0) {
      port_ = port;
      break;
    }
    const int saved = errno;
    close(loop_->listenFd);
    loop_->listenFd = -1;
    modbus_free(loop_->ctx);
    loop_->ctx = nullptr;
    // A fixed port, any error other than EADDRINUSE, or a 20th failed attempt ends Start with an
    // error; otherwise a new listener picks another port.
    if (options_.port != 0 || saved != EADDRINUSE || attempt + 1 >= kPortAttempts) {
      return fail("UDP bind on " + options_.address + ":" + std::to_string(port) + ": " +
                  std::strerror(saved));
    }
  }
  // A restart binds the same port again.
  options_.port = port_;
  // libmodbus pauses for the response time-out before it refuses a malformed request; keep
  // that pause short so one bad request does not hold up the others.
  modbus_set_response_timeout(loop_->ctx, 0, 1000);
  // Set before the thread starts, so that Stop and DropConnections act on it at once.
  running_ = true;
  thread_ = std::thread(&NetworkServer::Run, this);
  return true;
}

// When dropSessionsBeforeCommandPort is set and sessions are open, this resets the sessions and
// swallows commands first. It keeps the UDP socket open until at least one command has been taken,
// or ten seconds have passed, and only then ends the thread.
void NetworkServer::Stop() {
  if (!loop_) return;
  if (options_.dropSessionsBeforeCommandPort && running_ && connections_ > 0) {
    loop_->losing = true;
    DropConnections(true);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (loop_->lost == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loop_->stop = true;
  Wake(loop_->wakeFd);
  if (thread_.joinable()) thread_.join();
  // After the join, the remaining sessions belong to this thread; they are counted down and logged
  // as closed here, because the loop's destructor resets them without logging.
  connections_ -= static_cast<int>(loop_->clients.size());
  for (const Client& client : loop_->clients) module_.Log().Append(SessionEvent(EventKind::TcpClose, client));
  loop_.reset();
  running_ = false;
}

// The old sessions stay open while Start binds again, on the same port since Start stored it in
// options_.port. They are reset only after Start returns, whether or not it succeeded.
bool NetworkServer::Restart(std::string* error) {
  std::vector<Client> sessions;
  if (loop_) {
    loop_->stop = true;
    Wake(loop_->wakeFd);
    if (thread_.joinable()) thread_.join();
    sessions.swap(loop_->clients);  // kept open past the old loop's end
    loop_.reset();
    running_ = false;
  }
  const bool started = Start(error);
  for (const Client& client : sessions) {
    CloseWithReset(client.fd);
    --connections_;
    module_.Log().Append(SessionEvent(EventKind::TcpClose, client));
  }
  return started;
}

// Blocks until the loop thread has closed every session, for at most five seconds, and returns
// either way. It does nothing when not running.
void NetworkServer::DropConnections(bool reset) {
  if (!loop_ || !running_) return;
  std::unique_lock<std::mutex> hold(loop_->dropLock);
  loop_->dropWithReset = reset;
  const uint64_t ticket = ++loop_->dropsAsked;
  Wake(loop_->wakeFd);
  loop_->dropDone.wait_for(hold, std::chrono::seconds(5),
                           [&] { return loop_->dropsDone >= ticket; });
}

void NetworkServer::Run() {
  Loop& loop = *loop_;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];

  // The close event is built before erase, because erase destroys the client it reads.
  auto closeClient = [&](size_t index, bool reset) {
    Client& client = loop.clients[index];
    if (reset) {
      CloseWithReset(client.fd);
    } else {
      close(client.fd);
    }
    --connections_;
    Event closed = SessionEvent(EventKind::TcpClose, client);
    loop.clients.erase(loop.clients.begin() + static_cast<std::ptrdiff_t>(index));
    module_.Log().Append(std::move(closed));
  };
  // Closing from the back keeps the remaining indices valid.
  auto closeAll = [&](bool reset) {
    while (!loop.clients.empty()) closeClient(loop.clients.size() - 1, reset);
  };

  auto commandReply = [&](const std::string& command) -> std::string {
    if (command == kCmdClose) {
      // Sessions are closed only in single-session mode; otherwise the command is just
      // acknowledged.
      if (options_.singleSession) closeAll(true);
      return std::string(kCmdClose) + "," + kReplyOk + "\r\n";
    }
    if (command == kCmdTcpStatus) {
      int status = kTcpStatusReady;
      if (options_.singleSession && !loop.clients.empty()) status = kTcpStatusConnected;
      // A status forced by a fault replaces the real one and is taken, so it applies once.
      if (auto forced = module_.Faults().TakeTcpStatus()) status = *forced;
      return std::string(kCmdTcpStatus) + "," + std::to_string(status) + "\r\n";
    }
    if (command == kCmdReset) return std::string(kCmdReset) + "," + kReplyOk + "\r\n";
    return std::string(kReplyError) + "," + command + "\r\n";
  };

  // Reads one datagram per call, logs it, and answers it or not as the module's faults decide.
  auto handleCommand = [&] {
    char buffer[kMaxCommandDatagram];
    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(loop.udpFd, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) return;
    Event event;
    event.kind = EventKind::Command;
    event.transport = Transport::None;
    event.peer = PeerText(from);
    event.text.assign(buffer, static_cast<size_t>(got));
    // The command is still logged and counted, which is what lets Stop proceed.
    if (loop.losing) {
      // Going down: taken, and never answered.
      event.outcome = Outcome::NoReply;
      module_.Log().Append(std::move(event));
      ++loop.lost;
      return;
    }

    std::string reply;
    bool send = true;
    bool foreign = false;
    event.outcome = Outcome::Replied;
    // The fault is taken, so it applies only to this command.
    const std::optional<CommandFault> fault = module_.Faults().TakeCommandFault(event.text);
    if (!fault) {
      reply = commandReply(event.text);
      // A reply from commandReply that begins with the error word counts as refused.
      if (reply.compare(0, 5, kReplyError) == 0) event.outcome = Outcome::Refused;
    } else {
      switch (fault->kind) {
        case CommandFaultKind::Silent:
          send = false;
          break;
        case CommandFaultKind::Error:
          // The bare error word is sent, without the command or the line end.
          reply = kReplyError;
          event.outcome = Outcome::Refused;
          break;
        case CommandFaultKind::ErrorWithDetail:
          reply = std::string(kReplyError) + "," + event.text + "\r\n";
          event.outcome = Outcome::Refused;
          break;
        // The payload is sent as given, and the outcome stays Replied.
        case CommandFaultKind::Raw:
          reply = fault->payload;
          break;
        // Both kinds first send the fault's payload from another address; the first then adds the
        // normal reply, and the second sends nothing more.
        case CommandFaultKind::ForeignThenReply:
        case CommandFaultKind::ForeignOnly: {
          foreign = true;
          if (fault->kind == CommandFaultKind::ForeignThenReply) {
            reply = commandReply(event.text);
          } else {
            send = false;
          }
          break;
        }
      }
    }
    if (send) {
      event.reply = reply;
    } else {
      event.outcome = Outcome::NoReply;
    }
    // Logged before anything is sent: whoever has the reply finds the command in the log.
    module_.Log().Append(std::move(event));
    if (foreign) {
      // Same port number as the module where it is free, so only the address differs.
      int other = BoundUdpSocket(fault->foreignSource, port_, true);
      // When the module's port number cannot be bound on that address, any free port is used.
      if (other < 0) other = BoundUdpSocket(fault->foreignSource, 0, false);
      if (other >= 0) {
        sendto(other, fault->payload.data(), fault->payload.size(), 0,
               reinterpret_cast<sockaddr*>(&from), fromLength);
        close(other);
      }
    }
    if (send) {
      sendto(loop.udpFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
             fromLength);
    }
  };

  // Returns false when the session must be closed. One context serves all sessions, so it is
  // pointed at this client's socket before each receive.
  auto handleRequest = [&](size_t index) -> bool {
    Client& client = loop.clients[index];
    modbus_set_socket(loop.ctx, client.fd);
    const int length = modbus_receive(loop.ctx, query);
    if (length < 0) return false;  // the peer closed or sent something unreadable
    // Zero means nothing to answer, and the session stays open.
    if (length == 0) return true;
    ModbusAnswer answer = loop.responder.Answer(loop.ctx, query, length, module_, Transport::Tcp,
                                                client.peer);
    // A fault can ask for the session to be closed instead of answered.
    if (answer.dropConnection) return false;
    if (answer.frame.empty()) return true;
    // A delayed reply is parked on the session and sent later by the poll loop.
    if (answer.delay.count() > 0) {
      client.holding = true;
      client.held = std::move(answer.frame);
      client.due = Clock::now() + answer.delay;
      return true;
    }
    // A short or failed send closes the session.
    return send(client.fd, answer.frame.data(), answer.frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(answer.frame.size());
  };

  std::vector<pollfd> fds;
  while (!loop.stop) {
    fds.clear();
    fds.push_back({loop.wakeFd, POLLIN, 0});
    fds.push_back({loop.listenFd, POLLIN, 0});
    fds.push_back({loop.udpFd, POLLIN, 0});
    // Without a held reply, poll waits until something arrives or the wake descriptor fires.
    int timeoutMs = -1;
    const Clock::time_point now = Clock::now();
    for (const Client& client : loop.clients) {
      // A held session is not read: its next request waits until the late reply is out.
      fds.push_back({client.fd, static_cast<short>(client.holding ? 0 : POLLIN), 0});
      if (client.holding) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(client.due - now);
        // One millisecond is added because the cast truncates. For example, 2.4 ms left becomes 2
        // + 1 = 3, so poll does not wake just before the due time; a time already passed gives 0.
        const int ms = static_cast<int>(std::max<long long>(0, left.count() + 1));
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    // An interrupted poll just goes round again; any other poll error ends the loop.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents) DrainWake(loop.wakeFd);
    if (loop.stop) break;
    {
      std::lock_guard<std::mutex> hold(loop.dropLock);
      // After a drop, the session entries in fds no longer match clients, so the pass ends here
      // and a fresh fds list is built.
      if (loop.dropsDone < loop.dropsAsked) {
        closeAll(loop.dropWithReset);
        loop.dropsDone = loop.dropsAsked;
        loop.dropDone.notify_all();
        continue;
      }
    }

    // Sessions first, newest last: indices of fds beyond the three fixed ones follow clients.
    std::vector<size_t> gone;
    for (size_t i = 0; i < loop.clients.size(); ++i) {
      Client& client = loop.clients[i];
      const short events = fds[3 + i].revents;
      // A held session is only checked against its due time. Its socket is not read in this pass,
      // even right after the late reply goes out.
      if (client.holding) {
        if (Clock::now() >= client.due) {
          client.holding = false;
          if (send(client.fd, client.held.data(), client.held.size(), MSG_NOSIGNAL) < 0) {
            gone.push_back(i);
          }
          client.held.clear();
        }
        continue;
      }
      // A hangup or error also goes through handleRequest, where the failed receive closes the
      // session.
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        if (!handleRequest(i)) gone.push_back(i);
      }
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) closeClient(*it, true);

    // The new session is appended only after the session scan, so the indices into fds used in
    // this pass stay aligned with clients.
    if (fds[2].revents & POLLIN) handleCommand();
    if (fds[1].revents & POLLIN) {
      sockaddr_in peer;
      socklen_t length = sizeof peer;
      const int fd = accept4(loop.listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC);
      if (fd >= 0) {
        Client client;
        client.fd = fd;
        client.peer = PeerText(peer);
        Event opened = SessionEvent(EventKind::TcpAccept, client);
        loop.clients.push_back(std::move(client));
        ++connections_;
        module_.Log().Append(std::move(opened));
        // The session is accepted, logged, and at once closed normally rather than reset.
        if (options_.endSessionsAtOnce) closeClient(loop.clients.size() - 1, false);
      }
    }
  }
}

}  // namespace rx4070sim
