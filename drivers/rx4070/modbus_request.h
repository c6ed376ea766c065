#pragma once
// What every Modbus request of the device shares: the locks, the per-request settings, the
// recovery from late replies and the mapping of a failure to a result code.
#include <mutex>

#include "rx4070_dev.h"

// The Modbus error mapping. errorNumber is errno right after the failed library call; the two
// columns differ only for a bad CRC and for numbers the table does not list.
KvError MapModbusError(int errorNumber, ModbusDirection direction);

// The numbers that mean the TCP session is gone (reset, broken pipe, not connected, closed
// descriptor, refused): the "no connection" row of the mapping.
bool IsConnectionLost(int errorNumber);

// Whether a failed request may leave an answer on its way, its own or one of a request before:
// every failure but the module's own exception answer and the library's refusals made before
// anything was sent.
bool MayLeaveAnswerBehind(int errorNumber);

// Whether a serial line can address a slave id: 0 is the broadcast that every module on the
// line takes, and 248 to 255 are reserved.
bool IsSerialSlaveId(int id);

// One request on the device's Modbus connection, for as long as the object lives: it holds the
// device's connection lock and, on a serial line, the port's request lock (taken after it), and
// the connection's response time-out and slave id are the device's. With no connection,
// context() is null and the library refuses the request.
//
// On a serial line nothing in a reply names its request: the library takes any reply of the
// request's slave, function and size. So whatever waits on the line is discarded before every
// request, and once a request of a slave has failed in a way that may leave an answer to come
// (a time-out above all), that slave is out of step. Before its next request goes out, whichever
// device makes it, an exchange whose reply none of the slave's unanswered requests can have
// brings it back in step; the request goes out only once one such exchange succeeded.
//
//   RX4070Dev::RequestScope request(*this, ModbusDirection::Read, {MODBUS_FC_READ_HOLDING_REGISTERS, 4});
//   if (request.Refusal() != Success) return request.Refusal();
//   if (modbus_read_registers(request.context(), ...) < 0) return request.Failed();
class RX4070Dev::RequestScope {
 public:
  // direction: the column of the error mapping; shape: what the request's reply looks like.
  RequestScope(RX4070Dev& device, ModbusDirection direction, ReplyShape shape);
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  modbus_t* context() const { return context_; }
  // Success when the request may go out. Otherwise the request is not made and this is its
  // result: 0x80000002 for a slave id the connection cannot carry (a serial device's id outside
  // 1 to 247), which would go out as a broadcast or with the id of the request before; or the
  // mapped failure of the last exchange that should have brought the slave back in step.
  KvError Refusal() const { return refusal_; }

  // Call right after the failed library call, before anything can change errno: prints the
  // library's text, maps the number, and deals with what the failure leaves on the connection
  // (an answer still to come; a dead TCP session is closed so the keeper restores it).
  KvError Failed();

 private:
  // On a serial line: the exchanges that bring an out-of-step slave back in step.
  KvError BringInStep();

  RX4070Dev& device_;
  const ModbusDirection direction_;
  const ReplyShape shape_;
  std::lock_guard<std::mutex> connectionLock_;
  std::unique_lock<std::mutex> requestLock_;
  modbus_t* context_;
  KvError refusal_ = Success;
};
