// Register-block reads (function 3) and writes (function 16), and what every Modbus request
// shares: the locks, the per-request settings, the recovery from late and repeated replies (on
// a serial line by bringing the slave back in step) and the mapping of a failed request to a
// result code.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include "common/debug_print.h"
#include "modbus_request.h"
#include "parameter_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read lands in a buffer of 256 registers.
constexpr size_t kReadBufferRegisters = 256;
constexpr size_t kMaxReadBytes = kReadBufferRegisters * 2;
constexpr int kMaxSerialSlaveId = 247;

// The step exchanges that bring a slave on a serial line back in step: reads without effect on
// the module, each of a shape none of the others has. Input reads of 8 to 40 inputs (answers of
// 1 to 5 bytes), and parameter-block reads of 2 to 22 bytes: whole blocks where a block has that
// length, the first registers of the network block otherwise.
struct StepExchange {
  int function;
  int address;
  int count;  // inputs or registers
  ReplyShape shape() const {
    return {function, function == MODBUS_FC_READ_DISCRETE_INPUTS ? (count + 7) / 8 : 2 * count};
  }
};
constexpr int Registers(const rx4070::Block& block) { return static_cast<int>(block.length / 2); }
constexpr int kNetRegisters = Registers(rx4070::kReadNetInfo);
constexpr StepExchange kStepExchanges[] = {
    {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 8},
    {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 16},
    {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 24},
    {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 32},
    {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 40},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadDhcpTime.address, Registers(rx4070::kReadDhcpTime)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadDns.address, Registers(rx4070::kReadDns)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadDoInit.address, Registers(rx4070::kReadDoInit)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadRtuParam.address, Registers(rx4070::kReadRtuParam)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadDeviceName.address, Registers(rx4070::kReadDeviceName)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadNetInfo.address, 6},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadNetInfo.address, 7},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadNetInfo.address, 8},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadSoftVersion.address, Registers(rx4070::kReadSoftVersion)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadSerialNo.address, Registers(rx4070::kReadSerialNo)},
    {MODBUS_FC_READ_HOLDING_REGISTERS, rx4070::kReadNetInfo.address, kNetRegisters},
};
constexpr int kMaxStepInputs = 40;
// A slave's record holds every step exchange, the request that put it out of step and the one
// before: it never runs full.
static_assert(SentShapes::kKept >= std::size(kStepExchanges) + 2, "a record that can run full");
// At most this many step exchanges per call, none begun once this many response time-outs have
// passed since the call began: a call takes at most about four response time-outs.
constexpr int kMaxStepExchanges = 3;
constexpr int kStepTimeouts = 2;
// A module answers a request within this many response time-outs, or never: after so long
// without a request to a slave, and without a byte nobody asked for on the line, nothing
// earlier of it can still arrive.
constexpr int kQuietTimeouts = 5;
// Before a step exchange the line is silent this long (or four characters, when that is
// longer): an answer queued behind another follows it much sooner. Twice as long after each
// exchange of the call that took an old answer: the backlog comes slower than that.
constexpr auto kSettleGap = std::chrono::milliseconds(20);

// Of the step exchanges that none of the sent shapes can answer, the first one whose function
// is neither the waiting request's nor among the sent ones (so that even an exception answer
// counts); else one of another function than the request's (so that a repeat of its answer
// cannot pass for the request's); else any. None when none is left.
const StepExchange* PickStepExchange(const SentShapes& sent, ReplyShape request) {
  for (const StepExchange& step : kStepExchanges) {
    if (step.function != request.function && !sent.HasFunction(step.function)) return &step;
  }
  for (const StepExchange& step : kStepExchanges) {
    if (step.function != request.function && !sent.Has(step.shape())) return &step;
  }
  for (const StepExchange& step : kStepExchanges) {
    if (!sent.Has(step.shape())) return &step;
  }
  return nullptr;
}

// The Modbus RTU checksum over length bytes.
uint16_t FrameCrc(const uint8_t* bytes, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The slaves whose whole frames (a slave id, a function, at least one byte more, a good
// checksum) are among bytes nobody asked for: those slaves still answer something. Noise, and
// damaged or cut frames, name no slave.
void NoteStrayFrames(SharedSerialConnection& line, const uint8_t* bytes, size_t length, Clock::time_point when) {
  constexpr size_t kLongestFrame = 256;
  for (size_t first = 0; first + 5 <= length; ++first) {
    if (!IsSerialSlaveId(bytes[first])) continue;
    const size_t end = std::min(length, first + kLongestFrame);
    for (size_t crcAt = first + 3; crcAt + 2 <= end; ++crcAt) {
      const uint16_t crc = FrameCrc(bytes + first, crcAt - first);
      if (bytes[crcAt] == (crc & 0xFF) && bytes[crcAt + 1] == (crc >> 8)) {
        SlaveStep& slave = line.slaves[bytes[first]];
        slave.strayFrameSeen = true;
        slave.lastStrayFrame = when;
        break;
      }
    }
  }
}

// Reads and drops what waits on the line, noting the slaves whose frames were among it; how
// many bytes that was.
size_t DiscardWaiting(SharedSerialConnection& line, int fd) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting <= 0) return 0;
  size_t discarded = 0;
  uint8_t junk[1024];
  size_t held = 0;
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0 || (in.revents & POLLIN) == 0) break;
    const ssize_t got = read(fd, junk + held, sizeof junk - held);
    if (got <= 0) break;
    discarded += static_cast<size_t>(got);
    held += static_cast<size_t>(got);
    if (held == sizeof junk) {
      NoteStrayFrames(line, junk, held, Clock::now());
      held = 0;
    }
  }
  NoteStrayFrames(line, junk, held, Clock::now());
  return discarded;
}

// The request has gone to the slave.
void NoteSent(SlaveStep& slave, ReplyShape shape, Clock::time_point when) {
  slave.sentAny = true;
  slave.last = shape;
  slave.lastSent = when;
}

// More than was asked for may come from the slave: its last request (and what a caller adds)
// may still be answered.
void MarkOutOfStep(SlaveStep& slave) {
  slave.outOfStep = true;
  if (slave.sentAny) slave.sent.Add(slave.last);
}

// Waits until the line has been silent for the settle gap since its last activity (longer
// after spoiled exchanges), dropping what comes meanwhile; false when the deadline comes first.
bool Settle(SharedSerialConnection& line, int fd, int spoiled, Clock::time_point& silentSince, Clock::time_point deadline) {
  const Clock::duration gap = std::max<Clock::duration>(kSettleGap, line.character * 4) * (1 << std::min(spoiled, 3));
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (DiscardWaiting(line, fd) > 0) silentSince = now;
    if (now - silentSince >= gap) return true;
    if (now >= deadline) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min(silentSince + gap, deadline) - now);
    timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
    pollfd in{fd, POLLIN, 0};
    if (ppoll(&in, 1, &timeout, nullptr) < 0 && errno != EINTR) return false;
  }
}

// A request that has less than this share of its time-out left after waiting for the late
// replies of requests before it is not sent: its answer could hardly come in time.
constexpr int kLeastTimeShare = 10;

// Reads what waits on the TCP socket and drops it frame by frame (the Modbus TCP header gives
// each frame's length), counting the late replies that are whole. At most kMostDroppedAtOnce
// bytes a call, so that a module that never stops sending cannot hold the caller past its time.
constexpr size_t kMostDroppedAtOnce = 64 * 1024;
void DropLateFrames(int fd, LateReplyGuard& guard) {
  uint8_t bytes[256];
  for (size_t dropped = 0; dropped < kMostDroppedAtOnce;) {
    const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got <= 0) return;
    dropped += static_cast<size_t>(got);
    for (ssize_t i = 0; i < got;) {
      if (guard.headerRead < sizeof guard.header) {
        guard.header[guard.headerRead++] = bytes[i++];
        if (guard.headerRead < sizeof guard.header) continue;
        // The length field counts the unit id and what follows it.
        guard.bodyLeft = static_cast<size_t>(guard.header[4]) << 8 | guard.header[5];
      } else {
        const size_t take = std::min(guard.bodyLeft, static_cast<size_t>(got - i));
        guard.bodyLeft -= take;
        i += static_cast<ssize_t>(take);
      }
      if (guard.bodyLeft == 0) {
        guard.headerRead = 0;
        if (guard.owed > 0) --guard.owed;
      }
    }
  }
}

// Whether an answer of this shape can only be the request's own: the slave is in step, and the
// request before, whose answer may come again, had another shape (for an exception answer,
// another function), or there was none.
bool OwnAnswer(const SlaveStep& slave, ReplyShape shape, bool exception) {
  if (slave.outOfStep) return false;
  if (!slave.sentAny) return true;
  return exception ? slave.last.function != shape.function : !(slave.last == shape);
}

// What an answer that only its request could have shows of the line and the slave.
void Learn(SharedSerialConnection& line, SlaveStep& slave, Clock::duration took, int requestBytes, int answerBytes) {
  const auto ownTime = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  const auto wire = line.character * (2 * (requestBytes + answerBytes) + 7) / 2;
  if (ownTime * 10 < wire * 9) line.faster = true;
  slave.quickest = std::min(slave.quickest, ownTime);
  slave.quickestWork = std::min(slave.quickestWork, std::max(ownTime - wire, std::chrono::nanoseconds(0)));
}

// An answer taken although it came sooner than the slave was seen to need: the slave's times
// come down towards it, by half at most.
void Relax(const SharedSerialConnection& line, SlaveStep& slave, Clock::duration took, int requestBytes, int answerBytes) {
  const auto ownTime = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  const auto wire = line.character * (2 * (requestBytes + answerBytes) + 7) / 2;
  const auto toward = [](std::chrono::nanoseconds& kept, std::chrono::nanoseconds seen) {
    if (kept != std::chrono::nanoseconds::max() && seen < kept) kept = std::max(seen, kept / 2);
  };
  toward(slave.quickest, ownTime);
  toward(slave.quickestWork, std::max(ownTime - wire, std::chrono::nanoseconds(0)));
}

// How much the slave needs beyond the line's time, as far as this line's time tells: on a line
// that keeps its rate, what its quickest answer took beyond the rate's time; on one that does
// not, its quickest answer whole. Zero until it has answered such a request.
std::chrono::nanoseconds Work(const SharedSerialConnection& line, const SlaveStep& slave) {
  const auto work = line.faster ? slave.quickest : slave.quickestWork;
  return work == std::chrono::nanoseconds::max() ? std::chrono::nanoseconds(0) : work;
}

}  // namespace

bool IsConnectionLost(int errorNumber) {
  switch (errorNumber) {
    case EBADF:
    case ENOTCONN:
    case ECONNRESET:
    case EPIPE:
    case ECONNREFUSED:
      return true;
    default:
      return false;
  }
}

bool IsExceptionAnswer(int errorNumber) { return errorNumber >= EMBXILFUN && errorNumber <= EMBXGTAR; }

bool MayLeaveAnswerBehind(int errorNumber) {
  if (IsExceptionAnswer(errorNumber)) return false;
  return errorNumber != EMBMDATA && errorNumber != EINVAL;
}

bool IsSerialSlaveId(int id) { return id >= 1 && id <= kMaxSerialSlaveId; }

int RequestBytes(ReplyShape shape) {
  switch (shape.function) {
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
      return 9 + (shape.size + 7) / 8;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      return 9 + 2 * shape.size;
    default:
      return 8;  // the reads: slave, function, address, count, CRC
  }
}

int AnswerBytes(ReplyShape shape) {
  switch (shape.function) {
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
      return 8;  // slave, function, address, count, CRC
    default:
      return 5 + shape.size;  // slave, function, byte count, the bytes, CRC
  }
}

bool CameTooSoon(Clock::duration took, int requestBytes, int answerBytes, std::chrono::nanoseconds character,
                 std::chrono::nanoseconds work) {
  // In half characters: the request, the silence before the answer, the answer.
  const auto line = character * (2 * (requestBytes + answerBytes) + 7) * 9 / 20;
  const auto margin = std::max<std::chrono::nanoseconds>(work / 10, kWorkJitter);
  const auto beyond = work > margin ? work - margin : std::chrono::nanoseconds(0);
  return took < line + beyond;
}

KvError MapModbusError(int errorNumber, ModbusDirection direction) {
  const bool read = direction == ModbusDirection::Read;
  if (errorNumber == 0 || errorNumber == ETIMEDOUT) return Timeout;
  if (IsConnectionLost(errorNumber)) return ConnectFailed;
  switch (errorNumber) {
    case EMBXILADD:
      return IllegalDataAddress;
    case EMBXILVAL:
      return IllegalDataValue;
    case EMBBADCRC:
      return read ? BadReply : WriteBadCrc;
    default:
      return read ? ReadFailed : WriteFailed;
  }
}

RX4070Dev::RequestScope::RequestScope(RX4070Dev& device, ModbusDirection direction, ReplyShape shape)
    : device_(device),
      direction_(direction),
      shape_(shape),
      connectionLock_(device.ConnectionLock),
      requestLock_(device.Connection.shared ? std::unique_lock<FairMutex>(device.Connection.shared->requestLock)
                                            : std::unique_lock<FairMutex>()),
      context_(device.Connection.context),
      begun_(Clock::now()) {
  // Checked before anything is sent, with or without a connection: the library would send such
  // an id as a broadcast or keep the id of the request before, and alone on a port abort.
  if (device_.ConnType != 0 && !IsSerialSlaveId(device_.DeviceInx)) {
    refusal_ = InvalidArgument;
    return;
  }
  const bool serial = device_.Connection.shared != nullptr;
  unsigned timeoutMs = device_.TimeoutMs;
  if (!serial && device_.Connection.lateReply.owed > 0) {
    const KvError late = AwaitLateReplies(timeoutMs);
    if (late != Success) {
      refusal_ = late;
      return;
    }
  }
  modbus_set_response_timeout(context_, timeoutMs / 1000, (timeoutMs * 1000) % 1000000);
  // With no connection the library refuses this and the request alike; with one, a refused id
  // would leave the request before's in force.
  if (modbus_set_slave(context_, device_.DeviceInx) != 0 && context_ != nullptr) {
    refusal_ = InvalidArgument;
    return;
  }
  if (serial) refusal_ = BringInStep();
  sent_ = left_ = Clock::now();
  waitingWhenLeft_ = false;
}

KvError RX4070Dev::RequestScope::AwaitLateReplies(unsigned& timeoutMs) {
  // A reply that came after its request had timed out would otherwise meet this request. Over
  // TCP the transaction id tells them apart, but the library's check of it fails this request;
  // reading the late replies off the connection first spares that. The wait is part of this
  // request's own time-out.
  LateReplyGuard& guard = device_.Connection.lateReply;
  const int fd = modbus_get_socket(context_);
  const Clock::time_point begun = Clock::now();
  const Clock::time_point deadline = begun + std::chrono::milliseconds(timeoutMs);
  const Clock::time_point waitUntil = std::min(guard.until, deadline);
  Clock::time_point now = begun;
  for (;;) {
    if (fd >= 0) DropLateFrames(fd, guard);
    now = Clock::now();
    if (guard.owed == 0 || now >= waitUntil || fd < 0) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(waitUntil - now);
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;  // the request finds out
  }
  if (guard.owed == 0 || now >= guard.until) {
    // Nothing more is awaited; whatever else waits is no answer to this request either.
    guard = LateReplyGuard();
    if (fd >= 0) {
      LateReplyGuard rest;
      DropLateFrames(fd, rest);
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  if (guard.owed > 0 || left.count() * kLeastTimeShare < static_cast<long long>(timeoutMs)) {
    // Its time went on waiting: it had no answer of its own within it, and was never sent.
    Kvlab_DebugPrint("%s\n", modbus_strerror(ETIMEDOUT));
    return Timeout;
  }
  timeoutMs = static_cast<unsigned>(left.count());
  return Success;
}

KvError RX4070Dev::RequestScope::BringInStep() {
  SharedSerialConnection& line = *device_.Connection.shared;
  SlaveStep& slave = line.slaves[static_cast<size_t>(device_.DeviceInx)];
  const int fd = modbus_get_socket(context_);
  const Clock::time_point deadline = begun_ + std::chrono::milliseconds(device_.TimeoutMs) * kStepTimeouts;
  const auto notInStep = [&] {
    Kvlab_DebugPrint("%s\n", modbus_strerror(ETIMEDOUT));
    waitOut_ = true;
    return Timeout;
  };
  int spoiled = 0;  // exchanges of this call that something other than their answer reached
  Clock::time_point silentSince = line.lastActivity;
  for (;;) {
    // Whatever waits on the line now is no answer to this request, and more of it may follow.
    if (DiscardWaiting(line, fd) > 0) {
      const Clock::time_point now = Clock::now();
      line.lastActivity = silentSince = now;
      MarkOutOfStep(slave);
    }
    if (!slave.outOfStep) return Success;

    // The line falls silent before anything more goes out.
    if (!Settle(line, fd, spoiled, silentSince, deadline)) return notInStep();
    const Clock::time_point now = Clock::now();
    const StepExchange* step = PickStepExchange(slave.sent, shape_);
    if (step == nullptr) {
      // Every exchange left could be answered by an old answer, until nothing old can come: the
      // slave has had no request, and sent no frame nobody asked for, for so long. Noise, and
      // other slaves' frames and errors, say nothing of what this one may still send.
      const Clock::time_point since =
          slave.strayFrameSeen ? std::max(slave.lastSent, slave.lastStrayFrame) : slave.lastSent;
      if (now - since < std::chrono::milliseconds(device_.TimeoutMs) * kQuietTimeouts) return notInStep();
      slave.sent.Clear();
      continue;
    }
    if (stepExchanges_ == kMaxStepExchanges || now >= deadline) return notInStep();
    ++stepExchanges_;

    const ReplyShape shape = step->shape();
    // An exception answer is the answer to this exchange only when no sent request has its
    // function.
    const bool anyAnswerCounts = !slave.sent.HasFunction(step->function);
    slave.sent.Add(shape);
    uint8_t inputs[kMaxStepInputs];
    uint16_t registers[kNetRegisters];
    const Clock::time_point start = Clock::now();
    const int count = step->function == MODBUS_FC_READ_DISCRETE_INPUTS
                          ? modbus_read_input_bits(context_, step->address, step->count, inputs)
                          : modbus_read_registers(context_, step->address, step->count, registers);
    const int number = errno;
    const Clock::time_point end = Clock::now();
    line.lastActivity = silentSince = end;
    NoteSent(slave, shape, start);
    // No request sent to the slave since it went out of step, nor the one just before, has the
    // exchange's shape (or, for an exception answer, its function): the answer is its own.
    const bool answered = count == step->count || (count < 0 && IsExceptionAnswer(number) && anyAnswerCounts);
    if (answered) {
      if (count == step->count) Learn(line, slave, end - start, RequestBytes(shape), AnswerBytes(shape));
      slave.outOfStep = false;
      slave.sent.Clear();
    } else if (count >= 0 || number != ETIMEDOUT) {
      ++spoiled;
    }
  }
}

KvError RX4070Dev::RequestScope::Report(int errorNumber) const {
  Kvlab_DebugPrint("%s\n", modbus_strerror(errorNumber));
  return MapModbusError(errorNumber, direction_);
}

KvError RX4070Dev::RequestScope::Finish(int result) {
  const int number = errno;
  if (device_.Connection.shared == nullptr) return result < 0 ? Failed(number) : Success;
  const KvError outcome = FinishSerial(result, number);
  // A request made again stands as the first one failed unless the module answered it: the
  // caller learns of the answer that was not its own, not of a second try it never asked for.
  if (!madeAgain_) {
    firstOutcome_ = outcome;
    return outcome;
  }
  return outcome == Success || (result < 0 && IsExceptionAnswer(number)) ? outcome : firstOutcome_;
}

KvError RX4070Dev::RequestScope::FinishSerial(int result, int errorNumber) {
  const Clock::time_point end = Clock::now();
  SharedSerialConnection& line = *device_.Connection.shared;
  SlaveStep& slave = line.slaves[static_cast<size_t>(device_.DeviceInx)];
  line.lastActivity = end;
  const bool exception = result < 0 && IsExceptionAnswer(errorNumber);
  if (result < 0 && !exception && !MayLeaveAnswerBehind(errorNumber)) return Report(errorNumber);  // nothing went out

  // An answer sooner than the slave can answer is another request's: a repeat of the answer
  // before, most likely, and the request's own may follow. An answer that no other request can
  // have is the request's own whenever it came, and shows how fast the line and the slave are.
  const int answerBytes = result >= 0 ? AnswerBytes(shape_) : kExceptionAnswerBytes;
  const bool own = OwnAnswer(slave, shape_, exception);
  const auto character = line.faster ? std::chrono::nanoseconds(0) : line.character;
  const auto work = Work(line, slave);
  const Clock::duration took = end - sent_;
  bool tooSoon = false;
  bool timedByWork = false;  // too soon only for what the module was seen to need
  bool soonAfterLeaving = false;
  if ((result >= 0 || exception) && !own) {
    // More already behind it: the module's own answer may be what follows (the thread ran too
    // late to see when the first came). Nothing follows an answer on a healthy line.
    int waiting = 0;
    tooSoon = CameTooSoon(took, RequestBytes(shape_), answerBytes, character) ||
              (ioctl(modbus_get_socket(context_), FIONREAD, &waiting) == 0 && waiting > 0);
    timedByWork = !tooSoon && CameTooSoon(took, RequestBytes(shape_), answerBytes, character, work);
    // Bytes on the line already when the request had left the port came before the module can
    // have begun its answer: a repeat that came while this thread was held up before its write,
    // however long ago the request was begun. Unless the thread was held up after the write
    // instead: then the answer is the request's own and nothing more follows it.
    soonAfterLeaving = !tooSoon && character.count() > 0 && waitingWhenLeft_;
  }
  if (timedByWork || soonAfterLeaving) {
    // Sooner than this module has answered, but the time it was seen to need may have been a
    // busy machine's. If the answer was a copy, the module's own follows by the time it can
    // come: more from the line by then, and the answer is not taken.
    const auto wire = character * (2 * (RequestBytes(shape_) + answerBytes) + 7) / 2;
    // Twice the time, and more: a busy machine makes the module's own answer late too.
    const Clock::time_point due = left_ + wire + 2 * work + kWorkJitter;
    const int fd = modbus_get_socket(context_);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
      if (left.count() <= 0) break;
      timespec timeout{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
      pollfd in{fd, POLLIN, 0};
      const int ready = ppoll(&in, 1, &timeout, nullptr);
      if (ready > 0) {
        tooSoon = true;
        break;
      }
      if (ready == 0 || errno != EINTR) break;
    }
    // Nothing more came: the module is quicker than it was seen to be. Its time comes down by
    // half at most at a time, so that a copy taken for its answer cannot wipe it out.
    if (!tooSoon && timedByWork && result >= 0) Relax(line, slave, took, RequestBytes(shape_), answerBytes);
  }
  if (tooSoon) {
    MarkOutOfStep(slave);
    NoteSent(slave, shape_, sent_);
    MarkOutOfStep(slave);
    again_ = !madeAgain_;
    return Report(EMBBADDATA);
  }
  if (result >= 0 || exception) {
    if (own && result >= 0) Learn(line, slave, end - sent_, RequestBytes(shape_), answerBytes);
    NoteSent(slave, shape_, sent_);
    if (result >= 0) return Success;
    return Report(errorNumber);  // the module's own exception answer
  }
  // Its answer may come yet, and the answer before may come again.
  MarkOutOfStep(slave);
  NoteSent(slave, shape_, sent_);
  MarkOutOfStep(slave);
  return Report(errorNumber);
}

bool RX4070Dev::RequestScope::Again() {
  if (!again_) return false;
  again_ = false;
  madeAgain_ = true;
  if (BringInStep() != Success) {
    waitOut_ = false;  // the request went out: its failure stands as it is
    return false;
  }
  sent_ = left_ = Clock::now();
  waitingWhenLeft_ = false;
  return true;
}

RX4070Dev::RequestScope::~RequestScope() {
  if (!waitOut_) return;
  // Nobody else's request waits behind this one meanwhile.
  if (requestLock_.owns_lock()) requestLock_.unlock();
  if (connectionLock_.owns_lock()) connectionLock_.unlock();
  std::this_thread::sleep_until(begun_ + std::chrono::milliseconds(device_.TimeoutMs));
}

namespace {

// The library's check of an answer of length bytes against its request on a serial line: the
// slave id, an exception answer of the request's function, then the function, the length, and
// the count of values and for a write the address echoed. The count, or -1 with errno.
int CheckAnswer(const uint8_t* request, const uint8_t* answer, int length) {
  if (answer[0] != request[0]) {
    errno = EMBBADSLAVE;
    return -1;
  }
  const int function = answer[1];
  if (function >= 0x80) {
    const int code = answer[2];
    if (length == kExceptionAnswerBytes && function - 0x80 == request[1]) {
      errno = code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBBADEXC;
    } else {
      errno = EMBBADEXC;
    }
    return -1;
  }
  const int count = request[4] << 8 | request[5];
  int answered = -1;
  int expected = 0;
  switch (request[1]) {
    case MODBUS_FC_READ_DISCRETE_INPUTS:
      expected = 5 + (count + 7) / 8;
      if (length == expected) answered = answer[2] == (count + 7) / 8 ? count : -1;
      break;
    case MODBUS_FC_READ_HOLDING_REGISTERS:
      expected = 5 + 2 * count;
      if (length == expected) answered = answer[2] / 2;
      break;
    default:  // the writes: slave, function, address, count, CRC
      expected = 8;
      if (length == expected && answer[2] == request[2] && answer[3] == request[3]) {
        answered = answer[4] << 8 | answer[5];
      }
      break;
  }
  if (function != request[1] || answered != count) {
    errno = EMBBADDATA;
    return -1;
  }
  return count;
}

// Slave id, function, address, count: the start of every request.
int RequestHead(modbus_t* context, int function, int address, int count, uint8_t* request) {
  request[0] = static_cast<uint8_t>(modbus_get_slave(context));
  request[1] = static_cast<uint8_t>(function);
  request[2] = static_cast<uint8_t>(address >> 8);
  request[3] = static_cast<uint8_t>(address & 0xFF);
  request[4] = static_cast<uint8_t>(count >> 8);
  request[5] = static_cast<uint8_t>(count & 0xFF);
  return 6;
}

}  // namespace

int RX4070Dev::RequestScope::Exchange(const uint8_t* request, int length, uint8_t* answer) {
  sent_ = Clock::now();
  if (modbus_send_raw_request(context_, request, length) < 0) return -1;
  // On a port wired to a line, until the bytes have gone out; a pseudo-terminal or a USB
  // device returns at once.
  const int fd = modbus_get_socket(context_);
  tcdrain(fd);
  left_ = Clock::now();
  // Bytes on the line already are no answer to it, which begins 3.5 characters from now at the
  // soonest (unless this thread was held up since the write).
  int waiting = 0;
  waitingWhenLeft_ = ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
  const int received = modbus_receive_confirmation(context_, answer);
  if (received < 0) return -1;
  return CheckAnswer(request, answer, received);
}

bool RX4070Dev::RequestScope::TwoSteps(int count, int most) const {
  return device_.Connection.shared != nullptr && context_ != nullptr && count >= 1 && count <= most;
}

int RX4070Dev::RequestScope::ReadInputBits(int address, int count, uint8_t* states) {
  if (!TwoSteps(count, MODBUS_MAX_READ_BITS)) {
    return modbus_read_input_bits(context_, address, count, states);
  }
  uint8_t request[6];
  uint8_t answer[MODBUS_MAX_ADU_LENGTH];
  const int length = RequestHead(context_, MODBUS_FC_READ_DISCRETE_INPUTS, address, count, request);
  const int result = Exchange(request, length, answer);
  if (result < 0) return result;
  for (int i = 0; i < count; ++i) states[i] = (answer[3 + i / 8] >> (i % 8)) & 1;
  return count;
}

int RX4070Dev::RequestScope::ReadRegisters(int address, int count, uint16_t* registers) {
  if (!TwoSteps(count, MODBUS_MAX_READ_REGISTERS)) {
    return modbus_read_registers(context_, address, count, registers);
  }
  uint8_t request[6];
  uint8_t answer[MODBUS_MAX_ADU_LENGTH];
  const int length = RequestHead(context_, MODBUS_FC_READ_HOLDING_REGISTERS, address, count, request);
  const int result = Exchange(request, length, answer);
  if (result < 0) return result;
  for (int i = 0; i < count; ++i) registers[i] = static_cast<uint16_t>(answer[3 + 2 * i] << 8 | answer[4 + 2 * i]);
  return count;
}

int RX4070Dev::RequestScope::WriteBits(int address, int count, const uint8_t* states) {
  if (!TwoSteps(count, MODBUS_MAX_WRITE_BITS)) {
    return modbus_write_bits(context_, address, count, states);
  }
  uint8_t request[7 + (MODBUS_MAX_WRITE_BITS + 7) / 8];
  int length = RequestHead(context_, MODBUS_FC_WRITE_MULTIPLE_COILS, address, count, request);
  const int bytes = (count + 7) / 8;
  request[length++] = static_cast<uint8_t>(bytes);
  // Channel i is bit i % 8 of byte i / 8, the lowest first.
  std::fill(request + length, request + length + bytes, uint8_t{0});
  for (int i = 0; i < count; ++i) {
    if (states[i] != 0) request[length + i / 8] = static_cast<uint8_t>(request[length + i / 8] | 1 << (i % 8));
  }
  length += bytes;
  uint8_t answer[MODBUS_MAX_ADU_LENGTH];
  return Exchange(request, length, answer);
}

int RX4070Dev::RequestScope::WriteRegisters(int address, int count, const uint16_t* registers) {
  if (!TwoSteps(count, MODBUS_MAX_WRITE_REGISTERS)) {
    return modbus_write_registers(context_, address, count, registers);
  }
  uint8_t request[7 + 2 * MODBUS_MAX_WRITE_REGISTERS];
  int length = RequestHead(context_, MODBUS_FC_WRITE_MULTIPLE_REGISTERS, address, count, request);
  request[length++] = static_cast<uint8_t>(2 * count);
  for (int i = 0; i < count; ++i) {
    request[length++] = static_cast<uint8_t>(registers[i] >> 8);
    request[length++] = static_cast<uint8_t>(registers[i] & 0xFF);
  }
  uint8_t answer[MODBUS_MAX_ADU_LENGTH];
  return Exchange(request, length, answer);
}

KvError RX4070Dev::RequestScope::Failed(int errorNumber) {
  const KvError result = Report(errorNumber);
  ModbusConnection& connection = device_.Connection;
  if (errorNumber == ETIMEDOUT) {
    LateReplyGuard& guard = connection.lateReply;
    ++guard.owed;
    guard.until = Clock::now() + std::chrono::milliseconds(device_.TimeoutMs);
  }
  // A dead TCP session would fail every later request while the keeper, seeing a connection,
  // never replaces it. Without one, the keeper reconnects within its next cycle.
  if (IsConnectionLost(errorNumber) && connection.context != nullptr) {
    modbus_close(connection.context);
    modbus_free(connection.context);
    connection = ModbusConnection();
    context_ = nullptr;
  }
  return result;
}

KvError RX4070Dev::MDReadfn3(int address, std::vector<uint8_t>& data) {
  const size_t length = data.size();
  if (length > kMaxReadBytes) return InvalidArgument;

  const int asked = static_cast<int>(length / 2);
  RequestScope request(*this, ModbusDirection::Read, {MODBUS_FC_READ_HOLDING_REGISTERS, 2 * asked});
  if (request.Refusal() != Success) return request.Refusal();
  uint16_t registers[kReadBufferRegisters];
  int count;
  KvError result;
  do {
    count = request.ReadRegisters(address, asked, registers);
    result = request.Finish(count);
  } while (request.Again());
  if (result != Success) return result;
  // An odd length always ends here, after the request.
  if (static_cast<size_t>(count) * 2 != length) return ReplyMismatch;

  // Register i travels as bytes 2i (high) and 2i + 1 (low).
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    data[2 * i] = static_cast<uint8_t>(registers[i] >> 8);
    data[2 * i + 1] = static_cast<uint8_t>(registers[i] & 0xFF);
  }
  return Success;
}

KvError RX4070Dev::MDWritefn16(int address, const std::vector<uint8_t>& data) {
  // With an odd length the last byte is not sent.
  std::vector<uint16_t> registers;
  try {
    registers.resize(data.size() / 2);
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
  for (size_t i = 0; i < registers.size(); ++i) {
    registers[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  }
  const int count = static_cast<int>(std::min<size_t>(registers.size(), INT_MAX));

  RequestScope request(*this, ModbusDirection::Write, {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, count});
  if (request.Refusal() != Success) return request.Refusal();
  KvError result;
  do {
    result = request.Finish(request.WriteRegisters(address, count, registers.data()));
  } while (request.Again());
  return result;
}
