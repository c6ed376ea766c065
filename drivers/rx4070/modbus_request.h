#pragma once
// What every Modbus request of the device shares: the locks, the per-request settings, the
// recovery from a late reply and the mapping of a failure to a result code.
#include <mutex>

#include "rx4070_dev.h"

// The Modbus error mapping. errorNumber is errno right after the failed library call; the two
// columns differ only for a bad CRC and for numbers the table does not list.
KvError MapModbusError(int errorNumber, ModbusDirection direction);

// The numbers that mean the TCP session is gone (reset, broken pipe, not connected, closed
// descriptor, refused): the "no connection" row of the mapping.
bool IsConnectionLost(int errorNumber);

// Whether a serial line can address a slave id: 0 is the broadcast that every module on the
// line takes, and 248 to 255 are reserved.
bool IsSerialSlaveId(int id);

// One request on the device's Modbus connection, for as long as the object lives: it holds the
// device's connection lock and, on a serial line, the port's request lock (taken after it), and
// the connection's response time-out and slave id are the device's. With no connection,
// context() is null and the library refuses the request.
//
//   RX4070Dev::RequestScope request(*this);
//   if (request.Refusal() != Success) return request.Refusal();
//   if (modbus_read_registers(request.context(), ...) < 0) return request.Failed(ModbusDirection::Read);
class RX4070Dev::RequestScope {
 public:
  explicit RequestScope(RX4070Dev& device);
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  modbus_t* context() const { return context_; }
  // Success when the request may go out. Otherwise the request is not made and this is its
  // result: 0x80000002 for a slave id the connection cannot carry (a serial device's id outside
  // 1 to 247), which would go out as a broadcast or with the id of the request before.
  KvError Refusal() const { return refusal_; }

  // Call right after the failed library call, before anything can change errno: prints the
  // library's text, maps the number, and deals with what the failure leaves on the connection
  // (a late reply after a time-out; a dead TCP session is closed so the keeper restores it).
  KvError Failed(ModbusDirection direction);

 private:
  LateReplyGuard& Guard();

  RX4070Dev& device_;
  std::lock_guard<std::mutex> connectionLock_;
  std::unique_lock<std::mutex> requestLock_;
  modbus_t* context_;
  KvError refusal_ = Success;
};
