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

// Reads and drops what waits on the line; how many bytes that was.
size_t DiscardWaiting(int fd) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting <= 0) return 0;
  size_t discarded = 0;
  uint8_t junk[256];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0 || (in.revents & POLLIN) == 0) break;
    const ssize_t got = read(fd, junk, sizeof junk);
    if (got <= 0) break;
    discarded += static_cast<size_t>(got);
  }
  return discarded;
}

void NoteNoise(SharedSerialConnection& line, Clock::time_point when) {
  line.noiseSeen = true;
  line.lastNoise = when;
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
    if (DiscardWaiting(fd) > 0) {
      NoteNoise(line, now);
      silentSince = now;
    }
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

bool CameTooSoon(Clock::duration took, int requestBytes, int answerBytes, std::chrono::nanoseconds character) {
  return took * 10 < character * (requestBytes + answerBytes) * 9;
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
      requestLock_(device.Connection.shared ? std::unique_lock<std::mutex>(device.Connection.shared->requestLock)
                                            : std::unique_lock<std::mutex>()),
      context_(device.Connection.context) {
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
  sent_ = Clock::now();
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
  const Clock::time_point begun = Clock::now();
  const Clock::time_point deadline = begun + std::chrono::milliseconds(device_.TimeoutMs) * kStepTimeouts;
  const auto notInStep = [&] {
    Kvlab_DebugPrint("%s\n", modbus_strerror(ETIMEDOUT));
    return Timeout;
  };
  int exchanges = 0;
  int spoiled = 0;  // exchanges of this call that something other than their answer reached
  Clock::time_point silentSince = line.lastActivity;
  for (;;) {
    // Whatever waits on the line now is no answer to this request, and more of it may follow.
    if (DiscardWaiting(fd) > 0) {
      const Clock::time_point now = Clock::now();
      NoteNoise(line, now);
      line.lastActivity = silentSince = now;
      MarkOutOfStep(slave);
    }
    if (!slave.outOfStep) return Success;

    // The line falls silent before anything more goes out.
    if (!Settle(line, fd, spoiled, silentSince, deadline)) return notInStep();
    const Clock::time_point now = Clock::now();
    const StepExchange* step = PickStepExchange(slave.sent, shape_);
    if (step == nullptr) {
      // Every exchange left could be answered by an old answer, until nothing old can come.
      const Clock::time_point since = line.noiseSeen ? std::max(slave.lastSent, line.lastNoise) : slave.lastSent;
      if (now - since < std::chrono::milliseconds(device_.TimeoutMs) * kQuietTimeouts) return notInStep();
      slave.sent.Clear();
      continue;
    }
    if (exchanges == kMaxStepExchanges || now >= deadline) return notInStep();
    ++exchanges;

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
      slave.outOfStep = false;
      slave.sent.Clear();
    } else if (count >= 0 || number != ETIMEDOUT) {
      NoteNoise(line, end);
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
  if (device_.Connection.shared != nullptr) return FinishSerial(result, number);
  return result < 0 ? Failed(number) : Success;
}

KvError RX4070Dev::RequestScope::FinishSerial(int result, int errorNumber) {
  const Clock::time_point end = Clock::now();
  SharedSerialConnection& line = *device_.Connection.shared;
  SlaveStep& slave = line.slaves[static_cast<size_t>(device_.DeviceInx)];
  line.lastActivity = end;
  const bool exception = result < 0 && IsExceptionAnswer(errorNumber);
  if (result < 0 && !exception && !MayLeaveAnswerBehind(errorNumber)) return Report(errorNumber);  // nothing went out

  // An answer that began before the request had left the port is another request's: a repeat
  // of the answer before, most likely, and the request's own may follow.
  const int answerBytes = result >= 0 ? AnswerBytes(shape_) : kExceptionAnswerBytes;
  if ((result >= 0 || exception) && CameTooSoon(end - sent_, RequestBytes(shape_), answerBytes, line.character)) {
    MarkOutOfStep(slave);
    NoteSent(slave, shape_, sent_);
    MarkOutOfStep(slave);
    NoteNoise(line, end);
    return Report(EMBBADDATA);
  }
  if (result >= 0 || exception) {
    NoteSent(slave, shape_, sent_);
    if (result >= 0) return Success;
    return Report(errorNumber);  // the module's own exception answer
  }
  // Its answer may come yet, and the answer before may come again.
  MarkOutOfStep(slave);
  NoteSent(slave, shape_, sent_);
  MarkOutOfStep(slave);
  if (errorNumber != ETIMEDOUT) NoteNoise(line, end);
  return Report(errorNumber);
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
  const int count = modbus_read_registers(request.context(), address, asked, registers);
  if (const KvError result = request.Finish(count); result != Success) return result;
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
  return request.Finish(modbus_write_registers(request.context(), address, count, registers.data()));
}
