#pragma once
// The bare libmodbus client the benchmarks set beside kvlab: a Modbus TCP connection to the
// simulated module on loopback, or a Modbus RTU connection on a simulated serial line, with the
// driver's time-out and unit or slave id.
#include <modbus/modbus.h>

#include <string>

// A connected client, or null.
inline modbus_t* ConnectDirect(int port) {
  modbus_t* direct = modbus_new_tcp("127.0.0.1", port);
  if (direct == nullptr) return nullptr;
  if (modbus_connect(direct) != 0) {
    modbus_free(direct);
    return nullptr;
  }
  modbus_set_response_timeout(direct, 1, 0);
  modbus_set_slave(direct, 1);  // the unit id the driver's requests carry
  return direct;
}

// A connected RTU client on the serial device at path (no parity, 8 data bits, 1 stop bit), or
// null.
inline modbus_t* ConnectDirectRtu(const std::string& path, int baud = 9600) {
  modbus_t* direct = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
  if (direct == nullptr) return nullptr;
  if (modbus_connect(direct) != 0) {
    modbus_free(direct);
    return nullptr;
  }
  modbus_set_response_timeout(direct, 1, 0);
  modbus_set_slave(direct, 1);
  return direct;
}

inline void CloseDirect(modbus_t* direct) {
  if (direct == nullptr) return;
  modbus_close(direct);
  modbus_free(direct);
}
