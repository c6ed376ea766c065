// Register-block reads (function 3) and writes (function 16), and what every Modbus request
// shares: the locks, the per-request settings, the recovery from late replies (on a serial line
// by bringing the slave back in step) and the mapping of a failed request to a result code.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <thread>
#include <vector>

#include "common/debug_print.h"
#include "modbus_request.h"
#include "parameter_blocks.h"

namespace {

// A read lands in a buffer of 256 registers.
constexpr size_t kReadBufferRegisters = 256;
constexpr size_t kMaxReadBytes = kReadBufferRegisters * 2;
constexpr int kMaxSerialSlaveId = 247;

// The reads that bring a slave on a serial line back in step: whole parameter blocks, each of a
// length none of the others has, the version text first. Two attempts at most per request, each
// after a flush; a slave that stays out of step fails the request, and its next request tries
// again.
struct StepRead {
  int address;
  int registers;
  ReplyShape shape() const { return {MODBUS_FC_READ_HOLDING_REGISTERS, 2 * registers}; }
};
constexpr int Registers(const rx4070::Block& block) { return static_cast<int>(block.length / 2); }
constexpr StepRead kStepReads[] = {
    {rx4070::kReadSoftVersion.address, Registers(rx4070::kReadSoftVersion)},
    {rx4070::kReadNetInfo.address, Registers(rx4070::kReadNetInfo)},
    {rx4070::kReadSerialNo.address, Registers(rx4070::kReadSerialNo)},
    {rx4070::kReadDeviceName.address, Registers(rx4070::kReadDeviceName)},
};
constexpr int kLongestStepRead = Registers(rx4070::kReadNetInfo);
constexpr int kStepAttempts = 2;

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

bool MayLeaveAnswerBehind(int errorNumber) {
  if (errorNumber >= EMBXILFUN && errorNumber <= EMBXGTAR) return false;
  return errorNumber != EMBMDATA && errorNumber != EINVAL;
}

bool IsSerialSlaveId(int id) { return id >= 1 && id <= kMaxSerialSlaveId; }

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
  // A reply that came after its request had timed out would otherwise be taken as the answer
  // to this one. Over TCP the transaction id tells them apart, but the library's check of it
  // fails this request; waiting out the late reply and discarding it spares that.
  LateReplyGuard& guard = device_.Connection.lateReply;
  if (!serial && guard.armed) {
    std::this_thread::sleep_until(guard.until);
    modbus_flush(context_);
    guard.armed = false;
  }
  const unsigned timeoutMs = device_.TimeoutMs;
  modbus_set_response_timeout(context_, timeoutMs / 1000, (timeoutMs * 1000) % 1000000);
  // With no connection the library refuses this and the request alike; with one, a refused id
  // would leave the request before's in force.
  if (modbus_set_slave(context_, device_.DeviceInx) != 0 && context_ != nullptr) {
    refusal_ = InvalidArgument;
    return;
  }
  if (serial) {
    refusal_ = BringInStep();
    // Whatever waits on the line now is no answer to this request.
    if (refusal_ == Success) modbus_flush(context_);
  }
}

KvError RX4070Dev::RequestScope::BringInStep() {
  UnansweredRequests& unanswered = device_.Connection.shared->unanswered[static_cast<size_t>(device_.DeviceInx)];
  int number = 0;
  for (int attempt = 0; attempt < kStepAttempts && !unanswered.Empty(); ++attempt) {
    // Of the step reads, the one whose shape the slave was sent longest ago, or never: its
    // reply cannot be the late answer to the request that failed, nor to an earlier attempt.
    const StepRead* read = &kStepReads[0];
    for (const StepRead& candidate : kStepReads) {
      if (unanswered.Latest(candidate.shape()) < unanswered.Latest(read->shape())) read = &candidate;
    }
    modbus_flush(context_);
    uint16_t registers[kLongestStepRead];
    const int count = modbus_read_registers(context_, read->address, read->registers, registers);
    if (count == read->registers) {
      unanswered.Clear();
      return Success;
    }
    number = count < 0 ? errno : EMBBADDATA;
    unanswered.Add(read->shape());
  }
  if (unanswered.Empty()) return Success;
  Kvlab_DebugPrint("%s\n", modbus_strerror(number));
  return MapModbusError(number, direction_);
}

KvError RX4070Dev::RequestScope::Failed() {
  const int number = errno;
  Kvlab_DebugPrint("%s\n", modbus_strerror(number));

  ModbusConnection& connection = device_.Connection;
  if (connection.shared != nullptr) {
    if (MayLeaveAnswerBehind(number)) {
      connection.shared->unanswered[static_cast<size_t>(device_.DeviceInx)].Add(shape_);
    }
  } else if (number == ETIMEDOUT) {
    LateReplyGuard& guard = connection.lateReply;
    guard.armed = true;
    guard.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(device_.TimeoutMs);
  }

  // A dead TCP session would fail every later request while the keeper, seeing a connection,
  // never replaces it. Without one, the keeper reconnects within its next cycle. A serial line
  // is shared by other devices and stays.
  if (IsConnectionLost(number) && connection.shared == nullptr && connection.context != nullptr) {
    modbus_close(connection.context);
    modbus_free(connection.context);
    connection = ModbusConnection();
    context_ = nullptr;
  }
  return MapModbusError(number, direction_);
}

KvError RX4070Dev::MDReadfn3(int address, std::vector<uint8_t>& data) {
  const size_t length = data.size();
  if (length > kMaxReadBytes) return InvalidArgument;

  const int asked = static_cast<int>(length / 2);
  RequestScope request(*this, ModbusDirection::Read, {MODBUS_FC_READ_HOLDING_REGISTERS, 2 * asked});
  if (request.Refusal() != Success) return request.Refusal();
  uint16_t registers[kReadBufferRegisters];
  const int count = modbus_read_registers(request.context(), address, asked, registers);
  if (count < 0) return request.Failed();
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
  if (modbus_write_registers(request.context(), address, count, registers.data()) < 0) return request.Failed();
  return Success;
}
