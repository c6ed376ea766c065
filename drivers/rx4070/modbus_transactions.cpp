// Register-block reads (function 3) and writes (function 16), and what every Modbus request
// shares: the locks, the per-request settings, the recovery from late replies and the mapping
// of a failed request to a result code.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <thread>
#include <vector>

#include "common/debug_print.h"
#include "modbus_request.h"

namespace {

// A read lands in a buffer of 256 registers.
constexpr size_t kReadBufferRegisters = 256;
constexpr size_t kMaxReadBytes = kReadBufferRegisters * 2;
constexpr int kMaxSerialSlaveId = 247;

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

RX4070Dev::RequestScope::RequestScope(RX4070Dev& device)
    : device_(device),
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
  // A reply that came after its request had timed out would otherwise be taken as the answer
  // to this one (on a serial line nothing in the frame tells them apart).
  LateReplyGuard& guard = Guard();
  if (guard.armed) {
    std::this_thread::sleep_until(guard.until);
    modbus_flush(context_);
    guard.armed = false;
  }
  const unsigned timeoutMs = device_.TimeoutMs;
  modbus_set_response_timeout(context_, timeoutMs / 1000, (timeoutMs * 1000) % 1000000);
  // With no connection the library refuses this and the request alike; with one, a refused id
  // would leave the request before's in force.
  if (modbus_set_slave(context_, device_.DeviceInx) != 0 && context_ != nullptr) refusal_ = InvalidArgument;
}

LateReplyGuard& RX4070Dev::RequestScope::Guard() {
  ModbusConnection& connection = device_.Connection;
  return connection.shared ? connection.shared->lateReply : connection.lateReply;
}

KvError RX4070Dev::RequestScope::Failed(ModbusDirection direction) {
  const int number = errno;
  Kvlab_DebugPrint("%s\n", modbus_strerror(number));

  if (number == ETIMEDOUT) {
    LateReplyGuard& guard = Guard();
    guard.armed = true;
    guard.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(device_.TimeoutMs);
  }

  // A dead TCP session would fail every later request while the keeper, seeing a connection,
  // never replaces it. Without one, the keeper reconnects within its next cycle. A serial line
  // is shared by other devices and stays.
  ModbusConnection& connection = device_.Connection;
  if (IsConnectionLost(number) && connection.shared == nullptr && connection.context != nullptr) {
    modbus_close(connection.context);
    modbus_free(connection.context);
    connection = ModbusConnection();
    context_ = nullptr;
  }
  return MapModbusError(number, direction);
}

KvError RX4070Dev::MDReadfn3(int address, std::vector<uint8_t>& data) {
  const size_t length = data.size();
  if (length > kMaxReadBytes) return InvalidArgument;

  RequestScope request(*this);
  if (request.Refusal() != Success) return request.Refusal();
  uint16_t registers[kReadBufferRegisters];
  const int count = modbus_read_registers(request.context(), address, static_cast<int>(length / 2), registers);
  if (count < 0) return request.Failed(ModbusDirection::Read);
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

  RequestScope request(*this);
  if (request.Refusal() != Success) return request.Refusal();
  if (modbus_write_registers(request.context(), address, count, registers.data()) < 0) {
    return request.Failed(ModbusDirection::Write);
  }
  return Success;
}
