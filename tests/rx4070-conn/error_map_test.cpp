// The Modbus error mapping, row by row and column by column, including the rows that no
// request over a real connection produces (the number 0, the Linux number 6); and the rules a
// serial line's requests go by that no line can show at their edges.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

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

// An answer is too soon when less than nine tenths of the time its request, the 3.5 characters
// of silence before an answer and its own bytes take at the line's rate have passed: at 9600
// baud (10 bits, 1041666 ns a character) a read of 40 inputs and its answer are 8 + 3.5 + 10
// characters, 22.4 ms, nine tenths of it 20.156 ms. A module seen to need 30 ms beyond that
// moves the bound by 25 ms (a tenth of its time, at least 5 ms, is left for it to be quicker).
TEST(SerialLineRules, AnAnswerSoonerThanTheLineAllowsIsNoAnswer) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const std::chrono::nanoseconds character(1041666);
  const ReplyShape inputs{MODBUS_FC_READ_DISCRETE_INPUTS, 5};
  ASSERT_EQ(RequestBytes(inputs), 8);
  ASSERT_EQ(AnswerBytes(inputs), 10);
  EXPECT_TRUE(CameTooSoon(microseconds(20100), RequestBytes(inputs), AnswerBytes(inputs), character));
  EXPECT_FALSE(CameTooSoon(microseconds(20200), RequestBytes(inputs), AnswerBytes(inputs), character));
  EXPECT_TRUE(CameTooSoon(microseconds(45100), RequestBytes(inputs), AnswerBytes(inputs), character, milliseconds(30)));
  EXPECT_FALSE(CameTooSoon(microseconds(45200), RequestBytes(inputs), AnswerBytes(inputs), character, milliseconds(30)));
  // A line that keeps no time: only the module's own time counts, and under 5 ms none.
  EXPECT_TRUE(CameTooSoon(microseconds(10900), 8, 10, std::chrono::nanoseconds(0), milliseconds(16)));
  EXPECT_FALSE(CameTooSoon(microseconds(11100), 8, 10, std::chrono::nanoseconds(0), milliseconds(16)));
  EXPECT_FALSE(CameTooSoon(microseconds(0), 8, 10, std::chrono::nanoseconds(0), microseconds(4900)));
  // A write of 10 registers is 9 + 20 bytes, its echo 8; 40 coils are 9 + 5.
  EXPECT_EQ(RequestBytes({MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 10}), 29);
  EXPECT_EQ(AnswerBytes({MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 10}), 8);
  EXPECT_EQ(RequestBytes({MODBUS_FC_WRITE_MULTIPLE_COILS, 40}), 14);
  // A line whose rate is not known, and a module not yet timed, never call an answer too soon.
  EXPECT_FALSE(CameTooSoon(microseconds(0), 8, 10, std::chrono::nanoseconds(0)));
}

// A slave's record keeps every shape once, and a full one takes no more (none is dropped).
TEST(SerialLineRules, ARecordKeepsEveryShapeAndNoneIsDropped) {
  SentShapes sent;
  for (int size = 1; size <= static_cast<int>(SentShapes::kKept); ++size) {
    ASSERT_TRUE(sent.Add({MODBUS_FC_READ_HOLDING_REGISTERS, size}));
    ASSERT_TRUE(sent.Add({MODBUS_FC_READ_HOLDING_REGISTERS, size}));  // once only
  }
  EXPECT_TRUE(sent.Full());
  EXPECT_FALSE(sent.Add({MODBUS_FC_READ_DISCRETE_INPUTS, 1}));
  EXPECT_FALSE(sent.HasFunction(MODBUS_FC_READ_DISCRETE_INPUTS));
  EXPECT_TRUE(sent.Has({MODBUS_FC_READ_HOLDING_REGISTERS, 1}));
  EXPECT_TRUE(sent.Has({MODBUS_FC_READ_HOLDING_REGISTERS, static_cast<int>(SentShapes::kKept)}));
  sent.Clear();
  EXPECT_TRUE(sent.Empty());
}

}  // namespace
