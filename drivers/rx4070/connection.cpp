// Connection management: the Modbus TCP connect with its UDP handshake, the keeper thread that
// reconnects a network device, and the serial connections shared by the devices of one port.
//
// Locks: the device's connection lock guards Connection; a shared serial connection's request
// lock is taken after it. The UDP exchanges and the TCP connect run without any lock (the new
// context is private until it is stored), and the keeper holds none while it reconnects, so
// NeedConnect(false) can wait for it without a deadlock. NeedConnect calls of one device run one
// at a time under a lock of their own, which neither requests nor the keeper ever take.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include "common/debug_print.h"
#include "common/leading_int.h"
#include "connection_string.h"
#include "platform/serial_ports.h"
#include "rx4070_dev.h"

namespace {

constexpr int kTcpStatusReady = 20;
// The shortest time from the start of one connect attempt to the start of the next: however
// its attempts fail (at once, with a refused or unreachable address, or by a module that
// accepts the session and ends it), a device makes at most ten attempts and prints at most ten
// progress lines a second. A session lost more than that after its connect began is attempted
// again at once.
constexpr int kKeeperRetryMs = 100;
// Up to this much is added to each such pause at random, so that devices whose modules went
// away together do not retry in step, and a module that is away for a whole number of pauses
// is not always asked just before it listens again.
constexpr int kKeeperRetrySpreadMs = 20;
// The longest the keeper sleeps on a healthy connection before it looks again; it wakes at
// once when the socket ends or a disconnect asks it to stop. Without its wake descriptor it
// sleeps no longer than kKeeperRetryMs, so that a disconnect never waits longer either.
constexpr int kKeeperLookMs = 1000;
// The shortest time between two status polls of one connect attempt: a module that stays busy
// is asked about 50 times a second, not as fast as it answers.
constexpr auto kStatusPollGap = std::chrono::milliseconds(20);
// A session whose path is cut (no end, no reset ever comes) is given up after about this long:
// an idle one once the module has not answered kKeepAliveCount probes kKeepAliveGapS apart after
// kKeepAliveIdleS of silence, one with a request or probe unanswered after kUserTimeoutMs. The
// keeper, asleep on the socket, then sees it end and reconnects.
constexpr int kKeepAliveIdleS = 3;
constexpr int kKeepAliveGapS = 2;
constexpr int kKeepAliveCount = 3;
constexpr unsigned kUserTimeoutMs = 9000;
constexpr char kConnectName[] = "RX4070Dev::CmdConnect";
constexpr char kSerialOpenName[] = "RX4070Dev::SerialOpen";

void SetResponseTimeout(modbus_t* context, unsigned timeoutMs) {
  modbus_set_response_timeout(context, timeoutMs / 1000, (timeoutMs * 1000) % 1000000);
}

// The longest silence between two bytes of one answer on a serial line before the answer is
// taken as cut short: 50 ms, or four characters at a slow rate. Room for a USB adapter that
// passes bytes on in bursts, and short enough that bursts of noise apart end one another.
constexpr auto kSerialByteGap = std::chrono::milliseconds(50);

// The baud rate a port runs at, 0 when its speed is not one of these.
int PortBaud(speed_t speed) {
  switch (speed) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

// One character's time on the open port, from the settings it runs with (the library falls
// back to another speed for a rate it does not know): start bit, data bits, parity, stop bits.
// Zero when the port does not say.
std::chrono::nanoseconds SerialCharacterTime(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return std::chrono::nanoseconds(0);
  const int baud = PortBaud(cfgetispeed(&mode));
  if (baud == 0) return std::chrono::nanoseconds(0);
  int dataBits = 8;
  switch (mode.c_cflag & CSIZE) {
    case CS5: dataBits = 5; break;
    case CS6: dataBits = 6; break;
    case CS7: dataBits = 7; break;
    default: break;
  }
  const long long bits = 1 + dataBits + ((mode.c_cflag & PARENB) != 0 ? 1 : 0) + ((mode.c_cflag & CSTOPB) != 0 ? 2 : 1);
  return std::chrono::nanoseconds(bits * 1000000000LL / baud);
}

// Keep-alive probes and a bound on unanswered data for a new session's socket. A socket that
// takes none of them is used all the same, as before.
void WatchPath(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveGapS, sizeof kKeepAliveGapS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveCount, sizeof kKeepAliveCount);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Whether a connected socket has ended: the peer closed it (end of file), reset it or it hung
// up. Only the socket's state is asked for, never its data, so a reply waiting to be read
// stays where it is.
bool SocketEnded(int fd) {
  if (fd < 0) return true;
  pollfd watch{fd, POLLRDHUP, 0};
  if (poll(&watch, 1, 0) < 0) return false;  // interrupted: the next look decides
  return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Sleeps until the socket (when there is one) ends, the wake descriptor (when there is one) is
// signalled, or the time has passed. Data arriving on the socket does not wake it: replies are
// for the requests that wait for them.
void WaitFor(int socketFd, int wakeFd, int timeoutMs) {
  pollfd fds[2];
  nfds_t count = 0;
  if (socketFd >= 0) fds[count++] = pollfd{socketFd, POLLRDHUP, 0};
  if (wakeFd >= 0) fds[count++] = pollfd{wakeFd, POLLIN, 0};
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return;
  }
  poll(fds, count, timeoutMs);  // interrupted or not, the caller looks again
}

}  // namespace

KvError RX4070Dev::CmdConnect(const std::string& ip, int port) {
  {
    std::lock_guard<FairMutex> lock(ConnectionLock);
    if (Connection.context != nullptr) return ConnectFailed;
  }

  std::string reply;
  // The connect commands go out again while their reply is missing: the first may be lost on
  // the way or at a module that is just restarting, or its host's report that the port is
  // closed may be held back by the host's limit on such reports; none of that costs a time-out.
  const KvError closed = SendCommand("CLOSECMD", TimeoutMs, reply, true);
  if (closed != Success) {
    std::printf("%s,%x\n", kConnectName, static_cast<unsigned>(closed));
    std::fflush(stdout);
  }

  // Poll until the module reports itself ready or the time-out has passed, at most one poll
  // per kStatusPollGap.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (Clock::time_point nextPoll = start;; nextPoll += kStatusPollGap) {
    std::this_thread::sleep_until(nextPoll);
    nextPoll = std::max(nextPoll, Clock::now());
    reply.clear();
    SendCommand("GETTCPSTATUS", TimeoutMs, reply, true);  // a failed exchange leaves the reply empty
    const std::vector<std::string> fields = SplitString(reply);
    if (fields.size() < 2) return BadReply;
    if (ReadLeadingInt(fields[1]) == kTcpStatusReady) break;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed.count() >= static_cast<long long>(TimeoutMs)) return NotReady;
    // The reply's own line end is not printed: one line per poll.
    std::string shown = reply;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    std::printf("%s,%s\n", kConnectName, shown.c_str());
    std::fflush(stdout);
  }

  modbus_t* context = modbus_new_tcp(ip.c_str(), port);
  if (context == nullptr) return ConnectFailed;
  {
    // Requests read DeviceInx under the lock; on a network device it is already 1 after the
    // first connect, so the keeper's later connects write nothing.
    std::lock_guard<FairMutex> lock(ConnectionLock);
    if (DeviceInx != 1) DeviceInx = 1;
  }
  SetResponseTimeout(context, TimeoutMs);
  modbus_set_slave(context, 1);
  // A reply that does not match its request makes the library discard what is waiting, so
  // that a late reply cannot answer the next request. (Its link recovery would reconnect in a
  // loop with the connection lock held; the keeper does that job.)
  modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_PROTOCOL);
  if (modbus_connect(context) != 0) {
    Kvlab_DebugPrint("%s:%s\n", kConnectName, modbus_strerror(errno));
    modbus_free(context);
    return TcpConnectFailed;
  }
  WatchPath(modbus_get_socket(context));

  std::lock_guard<FairMutex> lock(ConnectionLock);
  Connection.context = context;
  return Success;
}

KvError RX4070Dev::NeedConnect(bool connect) {
  // One call at a time per device: two threads must not start, stop and replace the keeper
  // thread, nor store a connection each, at the same time. Requests never wait for this lock,
  // and the keeper never takes it, so a disconnect can wait for a keeper mid-attempt.
  const bool network = ConnType == 0;
  // A disconnect that waits for its turn behind a connect keeps that connect from starting the
  // keeper, so that it waits for the connect's one attempt and no attempt of a keeper after it.
  struct WaitingDisconnect {
    std::atomic<int>* count;
    explicit WaitingDisconnect(std::atomic<int>* c) : count(c) {
      if (count != nullptr) ++*count;
    }
    ~WaitingDisconnect() {
      if (count != nullptr) --*count;
    }
  } waiting(!connect && network ? &DisconnectsWaiting : nullptr);
  std::lock_guard<FairMutex> serialised(NeedConnectLock);
  if (connect && !network) {
    // A serial device connects through the shared connection that SerialOpen opened or
    // adopted just before. Without one (no port name, so kvlab shares nothing; or a connection
    // type that SerialOpen does not take for a serial line) there is no port to talk through:
    // say so, and remember nothing of the attempt.
    std::lock_guard<FairMutex> lock(ConnectionLock);
    if (Connection.shared == nullptr) return ConnectFailed;
  }
  NeedConnectFlag = connect;
  if (connect) {
    if (network && !KeeperThread) {
      const KeeperClock::time_point began = KeeperClock::now();
      LastError = CmdConnect(IP, CmdPort);
      // A disconnect is waiting: it closes what this attempt made, and a keeper would only
      // make it wait for an attempt more.
      if (DisconnectsWaiting > 0) return Success;
      // Without its wake descriptor the keeper still works: it then sleeps no longer than
      // kKeeperRetryMs at a time, so that it sees a disconnect's cleared flag soon enough.
      KeeperWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      try {
        KeeperThread = std::make_unique<std::thread>(&RX4070Dev::KeeperLoop, this, began);
      } catch (...) {
        // No exception leaves the plug-in. Without a keeper the device stays as the first
        // attempt left it, and the next NeedConnect(true) tries again.
        KeeperThread.reset();
        CloseKeeperWake();
      }
    }
    if (!network) {
      // Every connect kvlab counts for the port reaches this, also one whose SerialOpen was
      // refused because the device already holds the connection.
      std::lock_guard<FairMutex> lock(ConnectionLock);
      if (Connection.shared != nullptr) ++SharedHolds;
    }
    return Success;
  }
  if (!network) {
    // The port's connection stays open for the other devices on it; SerialClose closes it. A
    // device connected more than once keeps it until its last disconnect, so that kvlab's
    // SerialClose at the port's last disconnect still finds it.
    std::lock_guard<FairMutex> lock(ConnectionLock);
    if (SharedHolds > 1) {
      --SharedHolds;
      return Success;
    }
    Connection = ModbusConnection();
    SharedHolds = 0;
    return Success;
  }
  // Also without a keeper (it could not be started, or a disconnect that waited kept it from
  // starting): the connection the first attempt made ends here.
  StopKeeper();
  NetClose();
  return Success;
}

void RX4070Dev::StopKeeper() {
  if (!KeeperThread) return;
  NeedConnectFlag = false;
  if (KeeperWake >= 0) {
    const uint64_t one = 1;
    // Cannot fail short of a full counter, and a full counter is as awake as it gets.
    [[maybe_unused]] const ssize_t written = write(KeeperWake, &one, sizeof one);
  }
  // No lock is held here: a keeper inside CmdConnect finishes its attempt first.
  if (KeeperThread->joinable()) KeeperThread->join();
  KeeperThread.reset();
  CloseKeeperWake();
}

void RX4070Dev::CloseKeeperWake() {
  if (KeeperWake >= 0) close(KeeperWake);
  KeeperWake = -1;
}

// Reconnects whenever the device has no connection, its connection has ended (the module
// closed or reset it) or its last connect failed. On a healthy connection it sleeps until the
// socket ends or a disconnect wakes it, and looks once every kKeeperLookMs in any case; it
// watches the socket from the moment a connect succeeds. An attempt begins no sooner than
// kKeeperRetryMs (and a random part of kKeeperRetrySpreadMs) after the one before began
// (lastAttempt: the first one's start, NeedConnect's).
void RX4070Dev::KeeperLoop(KeeperClock::time_point lastAttempt) {
  std::minstd_rand spread(static_cast<std::minstd_rand::result_type>(
      KeeperClock::now().time_since_epoch().count() ^ reinterpret_cast<std::uintptr_t>(this)));
  std::uniform_int_distribution<int> extraMs(0, kKeeperRetrySpreadMs - 1);
  while (NeedConnectFlag) {
    bool connected = false;
    bool lastConnectGood = false;
    bool ended = false;
    // A duplicate of the healthy connection's socket, for the wait. It keeps the socket itself
    // alive while a request may close the connection's own descriptor (it does so only for a
    // dead session, which the socket reports at once), so the wait never watches a descriptor
    // number that has meanwhile been given to another.
    int watched = -1;
    {
      // Requests hold this lock for their whole exchange: while it is held here none is
      // waiting for a reply, and a session that ended after its last reply is seen as ended.
      std::lock_guard<FairMutex> lock(ConnectionLock);
      connected = Connection.context != nullptr;
      lastConnectGood = LastError == Success;
      if (connected) {
        const int fd = modbus_get_socket(Connection.context);
        ended = SocketEnded(fd);
        if (!ended && lastConnectGood) watched = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      }
    }
    if (connected && lastConnectGood && !ended) {
      WaitFor(watched, KeeperWake, KeeperWake >= 0 ? kKeeperLookMs : kKeeperRetryMs);
      if (watched >= 0) close(watched);
      continue;
    }
    // The connection the last good connect made is lost: reported as such until the attempt
    // below has a result of its own.
    if (lastConnectGood) LastError = ConnectFailed;
    if (connected) NetClose();
    if (!KeeperPause(lastAttempt + std::chrono::milliseconds(kKeeperRetryMs + extraMs(spread)))) break;
    lastAttempt = KeeperClock::now();
    LastError = CmdConnect(IP, CmdPort);
  }
}

bool RX4070Dev::KeeperPause(KeeperClock::time_point until) {
  for (;;) {
    if (!NeedConnectFlag) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - KeeperClock::now());
    if (left.count() <= 0) return true;
    WaitFor(-1, KeeperWake, static_cast<int>(left.count()));
  }
}

KvError RX4070Dev::NetClose() {
  std::lock_guard<FairMutex> lock(ConnectionLock);
  // Only the device's own TCP connection: a serial line's is shared with the port's other
  // devices and is closed by SerialClose.
  if (Connection.context != nullptr && Connection.shared == nullptr) {
    modbus_close(Connection.context);
    modbus_free(Connection.context);
    Connection = ModbusConnection();
  }
  return Success;
}

KvError RX4070Dev::SerialOpen(void** sharedConnection) {
  if (sharedConnection == nullptr) return InvalidArgument;
  if (ConnType == 0) return Success;  // a network device takes no part in serial sharing
  // A connection type that is neither (from a settings file) names a port but is no serial
  // device: it cannot hold the port's connection, and says so, so that kvlab does not count it
  // as one of the port's users.
  if (ConnType != 1) return ConnectFailed;

  std::lock_guard<FairMutex> lock(ConnectionLock);
  if (Connection.context != nullptr) return AlreadyOpen;
  if (*sharedConnection != nullptr) {
    auto* shared = static_cast<SharedSerialConnection*>(*sharedConnection);
    Connection.context = shared->context;
    Connection.shared = shared;
    return Success;
  }

  // No time-out or slave id here: every request sets its own. No recovery of the library's
  // either: it would sleep a whole response time-out after a reply that is not the answer,
  // while the request holds the line; the requests deal with what such a reply leaves.
  modbus_t* context = modbus_new_rtu(platform::SerialDevicePath(SPName).c_str(), BuadRate, ParityBit, 8, StopBits);
  if (context == nullptr) return NotAvailable;
  modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
  if (modbus_connect(context) != 0) {
    Kvlab_DebugPrint("%s:%s\n", kSerialOpenName, modbus_strerror(errno));
    modbus_free(context);
    return ConnectFailed;
  }
  auto* shared = new (std::nothrow) SharedSerialConnection();
  if (shared == nullptr) {
    modbus_close(context);
    modbus_free(context);
    return NoMemory;
  }
  const int fd = modbus_get_socket(context);
  // What came before the port was ours answers none of our requests.
  tcflush(fd, TCIOFLUSH);
  shared->character = SerialCharacterTime(fd);
  const auto byteGap = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max<std::chrono::nanoseconds>(kSerialByteGap, shared->character * 4));
  modbus_set_byte_timeout(context, static_cast<uint32_t>(byteGap.count() / 1000000),
                          static_cast<uint32_t>(byteGap.count() % 1000000));
  shared->lastActivity = std::chrono::steady_clock::now();
  shared->context = context;
  *sharedConnection = shared;
  Connection.context = context;
  Connection.shared = shared;
  return Success;
}

KvError RX4070Dev::SerialClose() {
  std::lock_guard<FairMutex> lock(ConnectionLock);
  SharedSerialConnection* shared = Connection.shared;
  if (shared == nullptr) return NotAvailable;
  {
    std::lock_guard<FairMutex> request(shared->requestLock);
    modbus_close(shared->context);
    modbus_free(shared->context);
    shared->context = nullptr;
  }
  delete shared;
  Connection = ModbusConnection();
  SharedHolds = 0;
  return Success;
}
