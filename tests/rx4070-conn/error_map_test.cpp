// The Modbus error mapping, row by row and column by column, including the rows that no
// request over a real connection produces (the number 0, the Linux number 6).
#include <gtest/gtest.h>

#include <cerrno>

#include "modbus_request.h"

namespace {

struct Row {
  int number;
  uint32_t read;
  uint32_t write;
};

TEST(ModbusErrorMapping, EveryRowInBothColumns) {
  const Row rows[] = {
      {0, 0x8000000A, 0x8000000A},
      {ETIMEDOUT, 0x8000000A, 0x8000000A},
      {ECONNRESET, 0x80000010, 0x80000010},
      {EPIPE, 0x80000010, 0x80000010},
      {ENOTCONN, 0x80000010, 0x80000010},
      {EBADF, 0x80000010, 0x80000010},
      {ECONNREFUSED, 0x80000010, 0x80000010},
      {112345680, 0x80000011, 0x80000011},  // exception 2, illegal data address
      {112345681, 0x80000012, 0x80000012},  // exception 3, illegal data value
      {112345690, 0x80000013, 0x80000023},  // bad CRC
      // Everything else, the Linux number 6 (ENXIO, not a lost connection here) included.
      {6, 0x80000014, 0x8000001F},
      {EINVAL, 0x80000014, 0x8000001F},
      {EMBXILFUN, 0x80000014, 0x8000001F},
      {EMBBADDATA, 0x80000014, 0x8000001F},
      {EMBMDATA, 0x80000014, 0x8000001F},
      {EMBBADSLAVE, 0x80000014, 0x8000001F},
      {123456789, 0x80000014, 0x8000001F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(MapModbusError(row.number, ModbusDirection::Read), row.read);
    EXPECT_EQ(MapModbusError(row.number, ModbusDirection::Write), row.write);
    EXPECT_EQ(IsConnectionLost(row.number), row.read == 0x80000010);
  }
}

}  // namespace
