#include "rx4070sim/rtu_line.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "modbus_responder.h"
#include "socket_util.h"

namespace rx4070sim {
namespace {

using Clock = std::chrono::steady_clock;

// Requests a busy module keeps for later, at most.
constexpr size_t kMaxWaiting = 64;

// Length of a whole RTU request (slave id to CRC) from its first bytes, for the functions the
// module serves; 0 for others.
int RequestLength(const uint8_t* frame) {
  switch (frame[1]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
      return 8;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      return 9 + frame[6];
    default:
      return 0;
  }
}

speed_t Speed(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

}  // namespace

struct RtuLine::Loop {
  int lineFd = -1;       // what the module reads and writes
  int holdFd = -1;       // own pty: our copy of the master's end, so the line never hangs up
  modbus_t* owner = nullptr;  // device path: the context that opened it
  modbus_t* reader = nullptr;
  std::map<int, modbus_t*> feeders;  // by slave id
  int feed[2] = {-1, -1};            // frames for a module go in at [0], its context reads [1]
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  ModbusResponder responder;
  int readerSlave = 0;
  std::string device;

  void Flush(int fd) {
    uint8_t junk[256];
    while (read(fd, junk, sizeof junk) > 0) {
    }
  }

  // libmodbus reads a frame for another slave whole and then expects that slave's answer to
  // follow; on this line nobody else answers, so a fresh reader starts clean every time.
  bool RenewReader() {
    if (reader) modbus_free(reader);
    reader = modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1);
    if (!reader) return false;
    modbus_set_slave(reader, readerSlave);
    modbus_set_socket(reader, lineFd);
    return true;
  }

  ~Loop() {
    if (reader) modbus_free(reader);
    for (auto& [slave, ctx] : feeders) modbus_free(ctx);
    if (owner) {
      modbus_close(owner);
      modbus_free(owner);
    } else if (lineFd >= 0) {
      close(lineFd);
    }
    if (holdFd >= 0) close(holdFd);
    for (int fd : feed) {
      if (fd >= 0) close(fd);
    }
    if (wakeFd >= 0) close(wakeFd);
  }
};

RtuLine::RtuLine(RtuOptions options) : options_(std::move(options)) {}

RtuLine::~RtuLine() { Stop(); }

bool RtuLine::AddModule(SimModule& module) {
  const int slave = module.State().SlaveId();
  if (running_ || slave < 1 || slave > 247 || modules_.count(slave)) return false;
  modules_[slave] = &module;
  return true;
}

bool RtuLine::Start(std::string* error) {
  if (running_) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + std::strerror(errno);
    loop_.reset();
    return false;
  };
  loop_ = std::make_unique<Loop>();
  Loop& loop = *loop_;
  if (!loop.responder.Ready()) return fail("socketpair");
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, loop.feed) != 0) return fail("socketpair");
  fcntl(loop.feed[1], F_SETFL, fcntl(loop.feed[1], F_GETFL) | O_NONBLOCK);
  loop.wakeFd = MakeWakeFd();
  if (loop.wakeFd < 0) return fail("eventfd");

  if (options_.devicePath.empty()) {
    loop.lineFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (loop.lineFd < 0) return fail("posix_openpt");
    char name[128];
    if (grantpt(loop.lineFd) != 0 || unlockpt(loop.lineFd) != 0 ||
        ptsname_r(loop.lineFd, name, sizeof name) != 0) {
      return fail("pseudo-terminal");
    }
    masterPath_ = name;
    loop.holdFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (loop.holdFd < 0) return fail("open " + masterPath_);
    // Raw from the start, so nothing is echoed or translated before a master sets its own mode.
    termios mode;
    tcgetattr(loop.holdFd, &mode);
    cfmakeraw(&mode);
    cfsetspeed(&mode, Speed(options_.baud));
    tcsetattr(loop.holdFd, TCSANOW, &mode);
    loop.device = masterPath_;
  } else {
    masterPath_ = options_.devicePath;
    loop.device = options_.devicePath;
    loop.owner = modbus_new_rtu(loop.device.c_str(), options_.baud, options_.parity, 8,
                                options_.stopBits);
    if (!loop.owner) return fail("modbus_new_rtu " + loop.device);
    if (modbus_connect(loop.owner) != 0) {
      const int saved = errno;
      modbus_free(loop.owner);
      loop.owner = nullptr;
      errno = saved;
      return fail("open " + loop.device);
    }
    loop.lineFd = modbus_get_socket(loop.owner);
  }

  // The reader's own id is one that no module has: every frame for a module then reaches it
  // through that module's own context, which checks it and answers it.
  for (loop.readerSlave = 247; modules_.count(loop.readerSlave); --loop.readerSlave) {
  }
  if (!loop.RenewReader()) return fail("modbus_new_rtu");
  for (const auto& [slave, module] : modules_) {
    modbus_t* ctx = modbus_new_rtu(loop.device.c_str(), options_.baud, options_.parity, 8,
                                   options_.stopBits);
    if (!ctx) return fail("modbus_new_rtu");
    modbus_set_slave(ctx, slave);
    modbus_set_socket(ctx, loop.feed[1]);
    modbus_set_response_timeout(ctx, 0, 1000);
    loop.feeders[slave] = ctx;
  }
  running_ = true;
  thread_ = std::thread(&RtuLine::Run, this);
  return true;
}

void RtuLine::Stop() {
  if (!loop_) return;
  loop_->stop = true;
  Wake(loop_->wakeFd);
  if (thread_.joinable()) thread_.join();
  loop_.reset();
  running_ = false;
}

std::vector<Bytes> RtuLine::Frames() const {
  std::lock_guard<std::mutex> hold(framesLock_);
  return frames_;
}

void RtuLine::ClearFrames() {
  std::lock_guard<std::mutex> hold(framesLock_);
  frames_.clear();
}

size_t RtuLine::AnswersSent() const {
  std::lock_guard<std::mutex> hold(framesLock_);
  return answersSent_;
}

bool RtuLine::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(framesLock_);
  return answered_.wait_for(hold, timeout, [&] { return answersSent_ >= count; });
}

void RtuLine::LogFrame(const uint8_t* frame, size_t length) {
  std::lock_guard<std::mutex> hold(framesLock_);
  frames_.emplace_back(frame, frame + length);
}

void RtuLine::Run() {
  Loop& loop = *loop_;
  uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
  // A module whose answer is late. Meanwhile the line goes on reading, and the other modules
  // answer as ever; what reaches this one it answers in order once the late answer is out, or
  // loses, as the fault says.
  struct Late {
    Clock::time_point due;
    Bytes answer;
    bool losing = false;
    std::deque<Bytes> waiting;  // whole frames for it, read while its answer was late
  };
  std::map<int, Late> late;  // by slave id
  bool lineDown = false;

  auto sendAll = [&](const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t wrote = write(loop.lineFd, bytes.data() + sent, bytes.size() - sent);
      if (wrote <= 0) return;
      sent += static_cast<size_t>(wrote);
    }
    {
      std::lock_guard<std::mutex> hold(framesLock_);
      ++answersSent_;
    }
    answered_.notify_all();
  };

  // One whole frame for the module of its slave id, through that module's own context. False
  // when the module's answer is late.
  auto serve = [&](const Bytes& whole) {
    auto found = loop.feeders.find(whole[0]);
    if (found == loop.feeders.end()) return true;  // for a module not on this line
    modbus_t* ctx = found->second;
    loop.Flush(loop.feed[1]);
    if (write(loop.feed[0], whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) return true;
    const int got = modbus_receive(ctx, request);
    if (got <= 0) {
      loop.Flush(loop.feed[1]);
      return true;
    }
    ModbusAnswer answer = loop.responder.Answer(ctx, request, got, *modules_.at(whole[0]),
                                                Transport::Rtu, masterPath_);
    if (answer.frame.empty()) return true;
    if (answer.delay.count() > 0) {
      Late& slave = late[whole[0]];
      slave.due = Clock::now() + answer.delay;
      slave.answer = std::move(answer.frame);
      slave.losing = answer.losesRequestsWhileLate;
      return false;
    }
    sendAll(answer.frame);
    return true;
  };

  while (!loop.stop) {
    pollfd fds[2] = {{loop.wakeFd, POLLIN, 0},
                     {loop.lineFd, static_cast<short>(lineDown ? 0 : POLLIN), 0}};
    int timeoutMs = -1;
    for (const auto& [slave, pending] : late) {
      if (pending.answer.empty()) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.due - Clock::now());
      const int ms = static_cast<int>(std::max<long long>(0, left.count() + 1));
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    }
    if (lineDown) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);  // look again now and then
    if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents) DrainWake(loop.wakeFd);
    if (loop.stop) break;
    for (auto it = late.begin(); it != late.end();) {
      Late& pending = it->second;
      if (Clock::now() < pending.due) {
        ++it;
        continue;
      }
      sendAll(pending.answer);
      pending.answer.clear();
      bool free = true;
      while (free && !pending.waiting.empty()) {
        const Bytes next = std::move(pending.waiting.front());
        pending.waiting.pop_front();
        free = serve(next);
      }
      // Late once more: serve() filled the entry in again, the frames behind it still wait.
      it = free ? late.erase(it) : std::next(it);
    }
    lineDown = false;
    if (!(fds[1].revents & POLLIN)) {
      lineDown = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
      continue;
    }

    const int length = modbus_receive(loop.reader, frame);
    if (length > 0) {
      // Only a broadcast, or a frame for the reader's own id, passes the reader; that id
      // belongs to no module. Every module takes a broadcast, and none answers it.
      LogFrame(frame, static_cast<size_t>(length));
      if (frame[0] != MODBUS_BROADCAST_ADDRESS) continue;
      for (const auto& [slave, module] : modules_) {
        loop.responder.Answer(loop.reader, frame, length, *module, Transport::Rtu, masterPath_);
      }
      continue;
    }
    if (length < 0) continue;  // a damaged frame: a slave keeps quiet
    loop.RenewReader();
    const int whole = RequestLength(frame);
    if (whole == 0) continue;
    LogFrame(frame, static_cast<size_t>(whole));
    Bytes bytes(frame, frame + whole);
    if (const auto busy = late.find(frame[0]); busy != late.end()) {
      if (!busy->second.losing && busy->second.waiting.size() < kMaxWaiting) {
        busy->second.waiting.push_back(std::move(bytes));
      }
      continue;
    }
    serve(bytes);
  }
}

}  // namespace rx4070sim
