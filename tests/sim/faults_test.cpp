// Fault switches of the simulated module, seen from plain clients: command replies that are
// missing, refused, odd-sized or from another address; a status other than ready; Modbus
// exceptions, late, missing, damaged and dropped answers.
#include <gtest/gtest.h>

#include <thread>

#include "rx4070sim/network_server.h"
#include "sim_test_support.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;
using simtest::TcpMaster;
using simtest::UdpClient;

// Each test gets a fresh fixture: a module, a server on an ephemeral loopback port and one UDP
// client. Faults and log entries therefore never carry over between tests.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }

  // Sends one datagram to the server's port and returns the first datagram received within the
  // timeout, or nullopt.
  std::optional<simtest::Datagram> Command(const std::string& text,
                                           std::chrono::milliseconds timeout = 5s) {
    return udp.Exchange("127.0.0.1", server.Port(), text, timeout);
  }
  // The module logged n commands: a silent one has been handled, so no reply is coming.
  void AwaitCommands(size_t n) { ASSERT_TRUE(module.Log().WaitFor(EventKind::Command, n, 5s)); }
  // Holds back the next Modbus answer by delay. The tests below rely on this fault affecting a
  // single request.
  void DelayNextAnswer(std::chrono::milliseconds delay) {
    ModbusFault fault;
    fault.kind = ModbusFaultKind::Delay;
    fault.delay = delay;
    module.Faults().AddModbusFault(fault);
  }

  // The module is declared before the server because the server is built from it and members are
  // initialized in declaration order.
  SimModule module;
  NetworkServer server{module, NetworkOptions{"127.0.0.1", 0, false}};
  UdpClient udp;
};

TEST_F(FaultTest, CommandRepliesByFault) {
  struct Case {
    CommandFaultKind kind;
    std::string payload;
    std::optional<std::string> reply;  // nullopt: no reply
  };
  // Raw payloads of 255 and 256 bytes are both expected back byte for byte.
  const std::string longest(255, 'x');
  const std::string tooLong(256, 'y');
  // The explicit length 18 keeps the embedded NUL and the three bytes after it. Built from the
  // literal alone, the string would stop after the 14 characters before the NUL.
  const std::string withZero("GETTCPSTATUS,2\0" "0\r\n", 18);
  const Case cases[] = {
      {CommandFaultKind::Silent, "", std::nullopt},
      {CommandFaultKind::Error, "", std::string("ERROR")},
      {CommandFaultKind::ErrorWithDetail, "", std::string("ERROR,GETTCPSTATUS\r\n")},
      {CommandFaultKind::Raw, longest, longest},
      {CommandFaultKind::Raw, tooLong, tooLong},
      {CommandFaultKind::Raw, withZero, withZero},
      {CommandFaultKind::Raw, "", std::string()},
  };
  // The command log accumulates over all cases, so the expected event count grows by one per case.
  size_t handled = 0;
  for (const Case& c : cases) {
    CommandFault fault;
    fault.command = kCmdTcpStatus;
    fault.kind = c.kind;
    fault.payload = c.payload;
    // With a count of 1, each fault covers only the single request of its own case.
    fault.count = 1;
    module.Faults().AddCommandFault(fault);
    ASSERT_TRUE(udp.Send("127.0.0.1", server.Port(), kCmdTcpStatus));
    AwaitCommands(++handled);
    // Cases without a reply wait 0 ms. AwaitCommands has already seen the command handled, so any
    // reply would already have been sent.
    const auto reply = udp.Receive(c.reply ? 5s : 0ms);
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << static_cast<int>(c.kind);
    if (reply) {
      EXPECT_EQ(reply->bytes, *c.reply);
    }
  }
  // Each fault was for one request only.
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,20\r\n");
}

// A fault with no count set applies to every request for its command until Clear. A different
// command, here the reset, is answered normally.
TEST_F(FaultTest, CommandFaultAppliesToItsCommandUntilCleared) {
  CommandFault fault;
  fault.command = kCmdClose;
  fault.kind = CommandFaultKind::Error;
  module.Faults().AddCommandFault(fault);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Command(kCmdClose)->bytes, "ERROR");
  EXPECT_EQ(Command(kCmdReset)->bytes, "RESET,OK\r\n");
  module.Faults().Clear();
  EXPECT_EQ(Command(kCmdClose)->bytes, "CLOSECMD,OK\r\n");

  // No command named: every command is refused.
  fault.command.clear();
  // An empty command name matches any command. A count of 2 refuses the next two requests,
  // whatever they are, and the third is answered.
  fault.count = 2;
  module.Faults().AddCommandFault(fault);
  EXPECT_EQ(Command(kCmdReset)->bytes, "ERROR");
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "ERROR");
  EXPECT_EQ(Command(kCmdReset)->bytes, "RESET,OK\r\n");
}

// ForeignThenReply sends the fault payload from kDefaultForeignSource first, then the normal reply
// from the server's own address and port.
TEST_F(FaultTest, ForeignReplyComesFromAnotherAddressFirst) {
  CommandFault fault;
  fault.kind = CommandFaultKind::ForeignThenReply;
  fault.payload = "GETTCPSTATUS,20\r\n";
  fault.count = 1;
  module.Faults().AddCommandFault(fault);
  ASSERT_TRUE(udp.Send("127.0.0.1", server.Port(), kCmdTcpStatus));
  const auto first = udp.Receive(5s);
  const auto second = udp.Receive(5s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->source, kDefaultForeignSource);
  EXPECT_EQ(first->bytes, fault.payload);
  EXPECT_EQ(second->source, "127.0.0.1");
  EXPECT_EQ(second->sourcePort, server.Port());

  // The fault is reused with a count of 1. ForeignOnly sends only the datagram from the foreign
  // source.
  fault.kind = CommandFaultKind::ForeignOnly;
  module.Faults().AddCommandFault(fault);
  ASSERT_TRUE(udp.Send("127.0.0.1", server.Port(), kCmdTcpStatus));
  const auto only = udp.Receive(5s);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->source, kDefaultForeignSource);
  // Two handled commands show the second request is finished, so a 0 ms receive proves that no
  // real reply followed the foreign one.
  AwaitCommands(2);
  EXPECT_FALSE(udp.Receive(0ms));
}

TEST_F(FaultTest, StatusOtherThanReadyForSomeRequestsOrUntilCleared) {
  // The first argument is the status (7) and the second the number of requests (2). The third
  // request is back to 20.
  module.Faults().SetTcpStatus(7, 2);
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,7\r\n");
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,7\r\n");
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,20\r\n");
  // Without a count the status stays 3 until Clear.
  module.Faults().SetTcpStatus(3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,3\r\n");
  module.Faults().Clear();
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,20\r\n");
}

// Busy for a time counted from the first status request, then the module's own status.
TEST_F(FaultTest, StatusOtherThanReadyForATime) {
  // The reply is 23 for 200 ms. The loop polls every 10 ms and gives up after 5 s so it cannot
  // hang.
  module.Faults().SetTcpStatusFor(23, 200ms);
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,23\r\n");
  std::string reply;
  while ((reply = Command(kCmdTcpStatus)->bytes) == "GETTCPSTATUS,23\r\n" &&
         std::chrono::steady_clock::now() - first < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  // The clock was read just before the first request, so the elapsed time here can only exceed the
  // 200 ms window, never fall short of it.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 200ms);
  EXPECT_EQ(reply, "GETTCPSTATUS,20\r\n");
  EXPECT_EQ(Command(kCmdTcpStatus)->bytes, "GETTCPSTATUS,20\r\n");
}

// Two faults are added, both with count kForever and both for function 16. The gateway write gets
// illegal address and the mask write gets illegal value. The IP write matches neither fault.
TEST_F(FaultTest, ModbusExceptionForOneAddress) {
  ModbusFault fault;
  fault.kind = ModbusFaultKind::Exception;
  fault.function = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  fault.address = kWriteGateway;
  fault.exceptionCode = kExceptionIllegalAddress;
  fault.count = kForever;
  module.Faults().AddModbusFault(fault);
  fault.address = kWriteMask;
  fault.exceptionCode = kExceptionIllegalValue;
  module.Faults().AddModbusFault(fault);
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  // WriteBlock returns 0 on success and the libmodbus error code otherwise, such as EMBXILADD.
  EXPECT_EQ(master.WriteBlock(kWriteIp, {10, 0, 0, 1}), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(master.WriteBlock(kWriteGateway, {10, 0, 0, 254}), EMBXILADD);
    EXPECT_EQ(master.WriteBlock(kWriteMask, {255, 0, 0, 0}), EMBXILVAL);
  }
  // Both refused writes left the default gateway and mask unchanged, even after two attempts each.
  EXPECT_EQ(module.State().GatewayText(), "192.168.1.1");
  EXPECT_EQ(module.State().MaskText(), "255.255.255.0");
  // Reading the same address is not affected.
  EXPECT_EQ(master.ReadBlock(kReadNetInfo, 22).size(), 22u);
  // The faults are tied to function 16, so this function 3 read is logged as an ordinary reply.
  const auto last = module.Log().Events(EventKind::Modbus).back();
  EXPECT_EQ(last.outcome, Outcome::Replied);
}

TEST_F(FaultTest, LateAnswerArrivesAfterTheDelayAndBeforeTheNextAnswer) {
  // The watchdog block reads 0x0001 before the delayed request. The later value 0x0002 tells the
  // two answers apart.
  module.State().SetReadBlock(kReadWatchdog, {0x00, 0x01});
  DelayNextAnswer(600ms);
  // The 100 ms response timeout is shorter than the 600 ms delay, so the first read must time out.
  TcpMaster master("127.0.0.1", server.Port(), 100ms);
  ASSERT_TRUE(master.Connected());
  uint16_t value = 0;
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  // The late answer is still on its way: read it as it comes, it answers the first request.
  master.SetTimeout(5s);
  uint8_t late[MODBUS_TCP_MAX_ADU_LENGTH];
  const int length = modbus_receive_confirmation(master.Get(), late);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 600ms);
  // The TCP answer is 11 bytes: a 7-byte MBAP header, the function code, the byte count and one
  // 2-byte register.
  ASSERT_EQ(length, 7 + 1 + 1 + 2);
  // Byte 7 is the function code. Byte 10 is the register's low byte, 0x01 from the block's first
  // value, which shows this is the first request's answer.
  EXPECT_EQ(late[7], MODBUS_FC_READ_HOLDING_REGISTERS);
  EXPECT_EQ(late[10], 0x01);
  // The fault was for one request: the next one is answered at once.
  module.State().SetReadBlock(kReadWatchdog, {0x00, 0x02});
  ASSERT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), 1);
  EXPECT_EQ(value, 2);
  const auto events = module.Log().Events(EventKind::Modbus);
  // The log keeps both requests in order: the delayed one first, then the prompt one.
  EXPECT_EQ(events[0].outcome, Outcome::Delayed);
  EXPECT_EQ(events[1].outcome, Outcome::Replied);
}

// A 300 ms delay against a 50 ms timeout makes the first read fail while its answer is still held.
TEST_F(FaultTest, RequestsBehindALateAnswerWaitForIt) {
  DelayNextAnswer(300ms);
  TcpMaster master("127.0.0.1", server.Port(), 50ms);
  ASSERT_TRUE(master.Connected());
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  // A second request sent while the first is held: libmodbus sees the first's answer (an older
  // transaction id) before its own.
  master.SetTimeout(5s);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  EXPECT_EQ(errno, EMBBADDATA);
}

// Each fault is added once with the default count, and the read after each one succeeds, so each
// fault hit one request only.
TEST_F(FaultTest, SilentCorruptAndDroppedAnswers) {
  TcpMaster master("127.0.0.1", server.Port(), 200ms);
  ASSERT_TRUE(master.Connected());
  uint16_t value = 0;

  ModbusFault fault;
  fault.kind = ModbusFaultKind::Silent;
  module.Faults().AddModbusFault(fault);
  // The Silent fault sends nothing, so the read fails only after the 200 ms timeout.
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), 1);

  fault.kind = ModbusFaultKind::Corrupt;
  module.Faults().AddModbusFault(fault);
  // A corrupted answer has to arrive to be rejected, so the timeout is raised before this read.
  master.SetTimeout(5s);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  EXPECT_EQ(errno, EMBBADDATA);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), 1);

  // After Drop the session is gone, so no read follows it. That is why the log ends with the
  // fault's own event.
  fault.kind = ModbusFaultKind::Drop;
  module.Faults().AddModbusFault(fault);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  EXPECT_EQ(errno, ECONNRESET);
  // The server closes the session on its own thread, so the test waits for the close event before
  // counting connections.
  ASSERT_TRUE(module.Log().WaitFor(EventKind::TcpClose, 1, 5s));
  EXPECT_EQ(server.ConnectionCount(), 0);

  const auto events = module.Log().Events(EventKind::Modbus);
  // The log holds 5 events: three faulted requests at indexes 0, 2 and 4, and the two normal reads
  // between them.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].outcome, Outcome::NoReply);
  EXPECT_EQ(events[2].outcome, Outcome::Corrupted);
  EXPECT_EQ(events[4].outcome, Outcome::Dropped);
}

}  // namespace
