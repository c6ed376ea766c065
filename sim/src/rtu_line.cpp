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
#include <optional>
#include <time.h>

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

// A pseudo-random byte sequence for line noise: the same for the same seed.
uint8_t NextNoiseByte(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return static_cast<uint8_t>(state >> 16);
}

speed_t Speed(int baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B9600;
  }
}

}  // namespace

std::chrono::nanoseconds CharacterTime(int baud, char parity, int stopBits) {
  if (baud <= 0) return std::chrono::nanoseconds(0);
  const long long bits = 1 + 8 + (parity == 'N' ? 0 : 1) + std::max(stopBits, 1);
  return std::chrono::nanoseconds(bits * 1000000000LL / baud);
}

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

// What other threads ask of the line's thread.
struct RtuLine::Control {
  std::mutex lock;
  std::vector<int> releases;
  struct Trigger {
    std::function<bool(const Bytes&)> fires;
    std::chrono::milliseconds after{0};
  };
  std::map<int, Trigger> triggers;  // by slave id
  bool noiseChanged = false;
  uint64_t noiseAsked = 0;    // changes asked for
  uint64_t noiseApplied = 0;  // changes the line's thread has made
  std::condition_variable noiseDone;
  std::chrono::milliseconds noisePeriod{0};
  size_t noiseBytes = 0;
  uint32_t noiseSeed = 1;
  Bytes noisePattern;  // when not empty, every burst
};

RtuLine::RtuLine(RtuOptions options) : options_(std::move(options)), control_(std::make_unique<Control>()) {}

RtuLine::~RtuLine() { Stop(); }

bool RtuLine::AddModule(SimModule& module) {
  const int slave = module.State().SlaveId();
  if (running_ || slave < 1 || slave > 247 || modules_.count(slave)) return false;
  modules_[slave] = &module;
  return true;
}

std::chrono::nanoseconds RtuLine::CharTime() const {
  return CharacterTime(options_.baud, options_.parity, options_.stopBits);
}

std::chrono::nanoseconds RtuLine::WireCharTime() const {
  if (options_.noWireTime) return std::chrono::nanoseconds(0);
  return CharacterTime(options_.wireBaud > 0 ? options_.wireBaud : options_.baud, options_.parity, options_.stopBits);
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
  {
    // A new run starts with what the last one left said again.
    std::lock_guard<std::mutex> hold(control_->lock);
    control_->noiseChanged = true;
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
  std::lock_guard<std::mutex> hold(framesLock_);
  holding_.clear();
}

std::vector<Bytes> RtuLine::Frames() const {
  std::lock_guard<std::mutex> hold(framesLock_);
  return frames_;
}

void RtuLine::ClearFrames() {
  std::lock_guard<std::mutex> hold(framesLock_);
  frames_.clear();
}

bool RtuLine::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(framesLock_);
  return answered_.wait_for(hold, timeout, [&] { return frames_.size() >= count; });
}

size_t RtuLine::AnswersSent() const {
  std::lock_guard<std::mutex> hold(framesLock_);
  return answersSent_;
}

bool RtuLine::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(framesLock_);
  return answered_.wait_for(hold, timeout, [&] { return answersSent_ >= count; });
}

void RtuLine::Release(int slave) {
  {
    std::lock_guard<std::mutex> hold(control_->lock);
    control_->releases.push_back(slave);
  }
  if (loop_) Wake(loop_->wakeFd);
}

void RtuLine::ReleaseWhen(int slave, std::function<bool(const Bytes& frame)> trigger, std::chrono::milliseconds after) {
  std::lock_guard<std::mutex> hold(control_->lock);
  control_->triggers[slave] = Control::Trigger{std::move(trigger), after};
}

bool RtuLine::Holding(int slave) const {
  std::lock_guard<std::mutex> hold(framesLock_);
  const auto found = holding_.find(slave);
  return found != holding_.end() && found->second;
}

bool RtuLine::WaitUntilHolding(int slave, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(framesLock_);
  return answered_.wait_for(hold, timeout, [&] {
    const auto found = holding_.find(slave);
    return found != holding_.end() && found->second;
  });
}

void RtuLine::SetNoise(std::chrono::milliseconds period, size_t bytes, uint32_t seed) {
  SetNoise(period, bytes, seed, Bytes());
}

void RtuLine::SetNoise(std::chrono::milliseconds period, const Bytes& burst) { SetNoise(period, burst.size(), 1, burst); }

void RtuLine::SetNoise(std::chrono::milliseconds period, size_t bytes, uint32_t seed, const Bytes& pattern) {
  std::unique_lock<std::mutex> hold(control_->lock);
  control_->noiseChanged = true;
  control_->noisePeriod = period;
  control_->noiseBytes = bytes;
  control_->noiseSeed = seed;
  control_->noisePattern = pattern;
  const uint64_t asked = ++control_->noiseAsked;
  if (!running_) return;
  Wake(loop_->wakeFd);
  // Once the line's thread has made the change, no byte of the old noise goes out any more.
  control_->noiseDone.wait_for(hold, std::chrono::seconds(5), [&] { return control_->noiseApplied >= asked; });
}

void RtuLine::LogFrame(const uint8_t* frame, size_t length) {
  {
    std::lock_guard<std::mutex> hold(framesLock_);
    frames_.emplace_back(frame, frame + length);
  }
  answered_.notify_all();
}

void RtuLine::Run() {
  Loop& loop = *loop_;
  Control& control = *control_;
  uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
  const Clock::duration character = WireCharTime();
  // The silence that ends a frame, kept before every answer.
  const Clock::duration silence = character * 7 / 2;

  // A frame for the line to send, not before earliest, and the frames that follow it, each a
  // gap after the one before (copies of an answer given more than once).
  struct Outgoing {
    Bytes bytes;
    int slave = 0;  // the module whose frame it is; 0 for noise
    Clock::time_point earliest;
    bool afterSilence = true;  // waits for the silence that ends the frame before it
    std::deque<Bytes> following;
    Clock::duration followingGap{0};
    bool answer() const { return slave != 0; }
  };
  std::vector<Outgoing> queued;  // in the order they were made
  std::map<int, Clock::time_point> thoughtUntil;  // by slave id: when it is done with its last request
  const Clock::duration thinking = options_.thinking;
  struct Sending {
    Outgoing frame;
    Clock::time_point start;  // byte k is on the line, whole, at start + (k + 1) characters
    size_t sent = 0;
  };
  std::optional<Sending> sending;
  Clock::time_point lineEnd = Clock::now();  // the end of the last frame sent

  // Frames the line has read, on their way to the modules: a module hears a frame once its
  // bytes have travelled, behind the frames before it.
  struct Incoming {
    Bytes bytes;
    Clock::time_point heard;
  };
  std::deque<Incoming> hearing;
  Clock::time_point hearingEnd = Clock::now();

  // A module whose answer is late. Meanwhile the line goes on reading, and the other modules
  // answer as ever; what reaches this one it answers in order once the late answer is out, or
  // loses, as the fault says.
  struct Late {
    Clock::time_point due;  // the end of time while held
    ModbusAnswer answer;
    std::deque<Bytes> waiting;  // whole frames for it, read while its answer was late
  };
  std::map<int, Late> late;  // by slave id
  bool lineDown = false;

  Clock::duration noisePeriod{0};
  size_t noiseBytes = 0;
  uint32_t noiseState = 1;
  Bytes noisePattern;
  Clock::time_point nextNoise;
  // When the last bursts were on the line: a request that a module heard meanwhile reaches it
  // damaged, and it keeps quiet.
  struct Window {
    Clock::time_point from;
    Clock::time_point to;
  };
  std::deque<Window> noiseWindows;
  constexpr size_t kNoiseWindows = 16;

  auto setHolding = [&](int slave, bool on) {
    {
      std::lock_guard<std::mutex> hold(framesLock_);
      holding_[slave] = on;
    }
    answered_.notify_all();
  };

  // The module's answer once it has heard the request and worked on it, after the requests
  // before; a late answer goes at its time, as soon as the line is free.
  auto queueAnswer = [&](int slave, ModbusAnswer& answer, Clock::time_point heard, bool lateOne) {
    Clock::time_point& done = thoughtUntil[slave];
    done = std::max(heard, done) + (lateOne ? Clock::duration(0) : thinking);
    queued.push_back(Outgoing{std::move(answer.frame), slave, lateOne ? done : done + silence, true,
                              std::deque<Bytes>(answer.following.begin(), answer.following.end()),
                              answer.followingGap});
  };

  // One whole frame for the module of its slave id, through that module's own context, heard
  // whole at that time. False when the module's answer is late.
  auto serve = [&](const Bytes& whole, Clock::time_point heard) {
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
    if (answer.delay.count() > 0 || answer.held) {
      Late& slave = late[whole[0]];
      slave.due = answer.held ? Clock::time_point::max() : Clock::now() + answer.delay;
      slave.answer = std::move(answer);
      if (slave.answer.held) setHolding(whole[0], true);
      return false;
    }
    queueAnswer(whole[0], answer, heard, false);
    return true;
  };

  // When a frame can begin: not before it is due, nor before the line is free for it.
  auto startOf = [&](const Outgoing& out) {
    return std::max(out.earliest, out.afterSilence ? lineEnd + silence : lineEnd);
  };
  // Of the frames that may go next (every module's first; all noise), the one that can begin
  // first, the one made first of those.
  auto nextToSend = [&]() {
    auto next = queued.end();
    for (auto it = queued.begin(); it != queued.end(); ++it) {
      const bool first = it->slave == 0 || std::none_of(queued.begin(), it, [&](const Outgoing& before) {
                           return before.slave == it->slave;
                         });
      if (first && (next == queued.end() || startOf(*it) < startOf(*next))) next = it;
    }
    return next;
  };

  // Puts on the line what is due by now; a frame once begun goes on to its end.
  auto transmit = [&](Clock::time_point now) {
    for (;;) {
      if (!sending) {
        if (queued.empty()) return;
        const auto next = nextToSend();
        const Clock::time_point start = startOf(*next);
        if (start > now) return;
        sending = Sending{std::move(*next), start, 0};
        queued.erase(next);
      }
      Sending& out = *sending;
      const size_t size = out.frame.bytes.size();
      size_t due = size;
      if (character.count() > 0) {
        due = std::min<size_t>(size, static_cast<size_t>((now - out.start) / character));
      }
      while (out.sent < due) {
        const ssize_t wrote = write(loop.lineFd, out.frame.bytes.data() + out.sent, due - out.sent);
        if (wrote <= 0) {
          out.sent = size;  // nobody to take it: the line drops the frame
          break;
        }
        out.sent += static_cast<size_t>(wrote);
      }
      if (out.sent < size) return;
      lineEnd = std::max(now, out.start + character * static_cast<Clock::rep>(size));
      if (out.frame.answer()) {
        {
          std::lock_guard<std::mutex> hold(framesLock_);
          ++answersSent_;
        }
        answered_.notify_all();
      }
      if (!out.frame.following.empty()) {
        // Ahead of the module's later frames.
        Outgoing next{std::move(out.frame.following.front()), out.frame.slave, lineEnd + out.frame.followingGap,
                      false, std::move(out.frame.following), out.frame.followingGap};
        next.following.pop_front();
        const auto later = std::find_if(queued.begin(), queued.end(),
                                        [&](const Outgoing& other) { return other.slave == next.slave; });
        queued.insert(later, std::move(next));
      }
      sending.reset();
    }
  };

  // When something is next due: a byte, a late answer, a noise burst.
  auto nextWake = [&]() {
    Clock::time_point wake = Clock::time_point::max();
    if (sending) {
      wake = sending->start + character * static_cast<Clock::rep>(sending->sent + 1);
    } else if (!queued.empty()) {
      wake = startOf(*nextToSend()) + character;
    }
    if (!hearing.empty()) wake = std::min(wake, hearing.front().heard);
    for (const auto& [slave, pending] : late) wake = std::min(wake, pending.due);
    if (noisePeriod.count() > 0) wake = std::min(wake, nextNoise);
    return wake;
  };

  while (!loop.stop) {
    {
      std::lock_guard<std::mutex> hold(control.lock);
      for (const int slave : control.releases) {
        if (const auto held = late.find(slave); held != late.end() && held->second.answer.held) {
          held->second.due = Clock::now();
        }
      }
      control.releases.clear();
      if (control.noiseChanged) {
        control.noiseChanged = false;
        noisePeriod = control.noisePeriod;
        noiseBytes = control.noiseBytes;
        noiseState = control.noiseSeed;
        nextNoise = Clock::now() + noisePeriod;
        // The old noise ends here, also a burst half on the line.
        queued.erase(std::remove_if(queued.begin(), queued.end(), [](const Outgoing& out) { return !out.answer(); }),
                     queued.end());
        if (sending && !sending->frame.answer()) sending->frame.bytes.resize(sending->sent);
        noisePattern = control.noisePattern;
        noiseWindows.clear();
        control.noiseApplied = control.noiseAsked;
        control.noiseDone.notify_all();
      }
    }

    Clock::time_point now = Clock::now();
    while (!hearing.empty() && hearing.front().heard <= now) {
      const Incoming in = std::move(hearing.front());
      hearing.pop_front();
      const Clock::time_point began = in.heard - character * static_cast<Clock::rep>(in.bytes.size());
      const bool damaged = std::any_of(noiseWindows.begin(), noiseWindows.end(),
                                       [&](const Window& noise) { return noise.from < in.heard && began < noise.to; });
      if (damaged) continue;
      {
        // Every module that holds an answer hears the frame, whosever it is.
        std::lock_guard<std::mutex> hold(control.lock);
        for (auto& [held, pending] : late) {
          const auto trigger = control.triggers.find(held);
          if (!pending.answer.held || trigger == control.triggers.end() || !trigger->second.fires(in.bytes)) continue;
          pending.due = in.heard + trigger->second.after;
          control.triggers.erase(trigger);
        }
      }
      const int slave = in.bytes[0];
      if (const auto busy = late.find(slave); busy != late.end()) {
        if (!busy->second.answer.losesRequestsWhileLate && busy->second.waiting.size() < kMaxWaiting) {
          busy->second.waiting.push_back(in.bytes);
        }
        continue;
      }
      serve(in.bytes, in.heard);
    }
    // Late answers due by now, also those that a frame just heard released.
    for (auto it = late.begin(); it != late.end();) {
      Late& pending = it->second;
      if (now < pending.due) {
        ++it;
        continue;
      }
      const int slave = it->first;
      if (pending.answer.held) setHolding(slave, false);
      queueAnswer(slave, pending.answer, std::min(pending.due, now), true);
      bool free = true;
      while (free && !pending.waiting.empty()) {
        const Bytes next = std::move(pending.waiting.front());
        pending.waiting.pop_front();
        free = serve(next, now);
      }
      // Late once more: serve() filled the entry in again, the frames behind it still wait.
      it = free ? late.erase(it) : std::next(it);
    }
    if (noisePeriod.count() > 0 && now >= nextNoise) {
      Outgoing burst{noisePattern.empty() ? Bytes(noiseBytes) : noisePattern, 0, nextNoise, false, {}, {}};
      if (noisePattern.empty()) {
        for (uint8_t& byte : burst.bytes) byte = NextNoiseByte(noiseState);
      }
      if (!burst.bytes.empty()) {
        noiseWindows.push_back({nextNoise, nextNoise + character * static_cast<Clock::rep>(burst.bytes.size())});
        if (noiseWindows.size() > kNoiseWindows) noiseWindows.pop_front();
        queued.push_back(std::move(burst));
      }
      nextNoise = std::max(nextNoise + noisePeriod, now);
    }
    transmit(now);

    pollfd fds[2] = {{loop.wakeFd, POLLIN, 0},
                     {loop.lineFd, static_cast<short>(lineDown ? 0 : POLLIN), 0}};
    Clock::time_point wake = nextWake();
    if (lineDown) wake = std::min(wake, now + std::chrono::milliseconds(50));  // look again now and then
    timespec timeout{};
    timespec* wait = nullptr;
    if (wake != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
      const long long ns = std::max<long long>(0, left.count());
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
      wait = &timeout;
    }
    if (ppoll(fds, 2, wait, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents) DrainWake(loop.wakeFd);
    if (loop.stop) break;
    lineDown = false;
    if (!(fds[1].revents & POLLIN)) {
      lineDown = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
      continue;
    }

    const int length = modbus_receive(loop.reader, frame);
    const Clock::time_point read = Clock::now();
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
    hearingEnd = std::max(read, hearingEnd) + character * static_cast<Clock::rep>(whole);
    hearing.push_back(Incoming{Bytes(frame, frame + whole), hearingEnd});
  }
}

}  // namespace rx4070sim
