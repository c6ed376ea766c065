// The simulated module's Ethernet side, seen by plain clients over loopback: the UDP command
// channel, the Modbus TCP parameter blocks, inputs and outputs, and restarts.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "rx4070sim/network_server.h"
#include "sim_test_support.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;
using simtest::TcpMaster;
using simtest::Fields;
using simtest::UdpClient;

// The server listens on port 0, so the system picks a port, and SetUp asserts that a real one was
// bound.
class NetworkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    ASSERT_GT(server.Port(), 0);
  }

  std::optional<simtest::Datagram> Command(const std::string& text,
                                           std::chrono::milliseconds timeout = 5s) {
    return udp.Exchange("127.0.0.1", server.Port(), text, timeout);
  }

  // The module is declared before the server, which is built from it, so it is initialized first.
  SimModule module;
  NetworkServer server{module, NetworkOptions{"127.0.0.1", 0, false}};
  UdpClient udp;
};

// The unknown word is refused with ERROR followed by the request text. A request with a trailing
// CRLF is not matched either and is echoed whole, so its reply ends in CRLF twice.
TEST_F(NetworkServerTest, AnswersTheThreeCommandsAndRefusesOthers) {
  struct Case {
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      {"CLOSECMD", "CLOSECMD,OK\r\n"},
      {"GETTCPSTATUS", "GETTCPSTATUS,20\r\n"},
      {"RESET", "RESET,OK\r\n"},
      {"HELLO", "ERROR,HELLO\r\n"},
      {"GETTCPSTATUS\r\n", "ERROR,GETTCPSTATUS\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const auto reply = Command(c.command);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply->bytes, c.reply) << c.command;
    // Every reply comes from the server's own address and from the same port the Modbus sessions
    // connect to.
    EXPECT_EQ(reply->source, "127.0.0.1");
    EXPECT_EQ(reply->sourcePort, server.Port());
  }
  const auto commands = module.Log().Events(EventKind::Command);
  // Each datagram, refused ones included, leaves exactly one Command event.
  ASSERT_EQ(commands.size(), std::size(cases));
  EXPECT_EQ(commands[3].outcome, Outcome::Refused);
  // The logged reply keeps its line ending, so the status field after the comma is "20\r\n".
  EXPECT_EQ(Fields(commands[1].reply)[1], "20\r\n");
}

// Two commands, a TCP connect and one read must appear in the log as exactly four events in that
// order.
TEST_F(NetworkServerTest, ConnectHandshakeIsLoggedInOrder) {
  ASSERT_TRUE(Command("CLOSECMD"));
  ASSERT_TRUE(Command("GETTCPSTATUS"));
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  modbus_set_slave(master.Get(), 1);
  int error = 0;
  // ReadBlock takes a length in bytes: 2 bytes is one register, hence the logged count of 1.
  EXPECT_EQ(master.ReadBlock(kReadWatchdog, 2, &error).size(), 2u) << modbus_strerror(error);

  const auto events = module.Log().Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, "CLOSECMD");
  EXPECT_EQ(events[1].text, "GETTCPSTATUS");
  EXPECT_EQ(events[2].kind, EventKind::TcpAccept);
  EXPECT_EQ(events[3].kind, EventKind::Modbus);
  EXPECT_EQ(events[3].slave, 1);
  // Function 3 is read holding registers.
  EXPECT_EQ(events[3].function, 3);
  EXPECT_EQ(events[3].address, kReadWatchdog);
  EXPECT_EQ(events[3].count, 1);
}

TEST_F(NetworkServerTest, ReadBlocksHaveTheirLengthsAndDefaults) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  const std::vector<uint8_t> net = master.ReadBlock(kReadNetInfo, 22);
  const std::vector<uint8_t> expected = {192, 168, 1,    126,  255,  255, 255, 0,
                                         0,   0x11, 0x22, 0x33, 0x44, 0x55, 192, 168,
                                         1,   1,    0x01, 0xF6, 0x1F, 0x41};
  EXPECT_EQ(net, expected);
  const std::vector<uint8_t> product = master.ReadBlock(kReadProductName, 8);
  // The product name is padded with NULs to 8 bytes. The explicit length keeps the padding in the
  // expected string.
  EXPECT_EQ(std::string(product.begin(), product.end()), std::string("RX4070\0\0", 8));
  EXPECT_EQ(master.ReadBlock(kReadRtuParam, 8),
            (std::vector<uint8_t>{1, 8, 0, 1, 0x80, 0x25, 0, 0}));
  // The output channel range 0 to 39 matches the 40 channels.
  EXPECT_EQ(master.ReadBlock(kReadDoChRange, 2), (std::vector<uint8_t>{0, 39}));
  struct Length {
    int address;
    int length;
  };
  for (const Length& block : {Length{kReadSoftVersion, 18}, Length{kReadDhcpTime, 2},
                              Length{kReadDns, 4}, Length{kReadSerialNo, 20},
                              Length{kReadDeviceName, 10}, Length{kReadDoInit, 6},
                              Length{kReadWatchdog, 2}}) {
    int error = 0;
    // Each block must return exactly its own length; any error is printed with the block address.
    EXPECT_EQ(master.ReadBlock(block.address, block.length, &error).size(),
              static_cast<size_t>(block.length))
        << block.address << ": " << modbus_strerror(error);
    // One register more than the block holds is refused.
    master.ReadBlock(block.address, block.length + 2, &error);
    EXPECT_EQ(error, EMBXILVAL) << block.address;
  }
  // A shorter read gets the start of the block.
  EXPECT_EQ(master.ReadBlock(kReadNetInfo, 2), (std::vector<uint8_t>{192, 168}));
}

// Each write is checked by reading back its whole read block and comparing the slice at the block
// offset. Several write addresses land in one read block at different offsets.
TEST_F(NetworkServerTest, WriteBlocksLandInTheirReadBlocks) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  struct Case {
    int writeAddress;
    std::vector<uint8_t> bytes;
    int readAddress;
    int offset;
  };
  const Case cases[] = {
      {kWriteIp, {10, 0, 0, 7}, kReadNetInfo, kNetIpOffset},
      {kWriteMask, {255, 255, 0, 0}, kReadNetInfo, kNetMaskOffset},
      {kWriteMac, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, kReadNetInfo, kNetMacOffset},
      {kWriteDataPort, {0x1F, 0x42}, kReadNetInfo, kNetDataPortOffset},
      {kWriteDhcpTime, {0, 30}, kReadDhcpTime, 0},
      {kWriteGateway, {10, 0, 0, 1}, kReadNetInfo, kNetGatewayOffset},
      {kWriteCmdPort, {0x01, 0xF7}, kReadNetInfo, kNetCmdPortOffset},
      {kWriteRtuParam, {3, 8, 2, 1, 0x00, 0xC2, 0x01, 0}, kReadRtuParam, 0},
      {kWriteSerialNo, std::vector<uint8_t>(20, 'S'), kReadSerialNo, 0},
      {kWriteDeviceName, {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0}, kReadDeviceName, 0},
      {kWriteDiChRange, {5, 3}, kReadDoChRange, 0},
      {kWriteWatchdog, {0x02, 0x01}, kReadWatchdog, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(master.WriteBlock(c.writeAddress, c.bytes), 0) << c.writeAddress;
    // The full block length is read so that offset plus write size stays inside the returned
    // bytes.
    const int length = ModuleState::ReadBlockLength(c.readAddress);
    const std::vector<uint8_t> block = master.ReadBlock(c.readAddress, length);
    ASSERT_EQ(block.size(), static_cast<size_t>(length));
    // The size is cast to a signed type for iterator arithmetic.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + c.offset,
                                   block.begin() + c.offset + static_cast<long>(c.bytes.size())),
              c.bytes)
        << c.writeAddress;
  }
  // Address 2 reads the product name but writes the mask.
  const std::vector<uint8_t> product = master.ReadBlock(kReadProductName, 8);
  // The read at address 2 still returns the product name after the mask write to the same address.
  EXPECT_EQ(product[0], 'R');
  EXPECT_EQ(module.State().MaskText(), "255.255.0.0");
  // The write that changed the MAC shows in the module's state.
  EXPECT_EQ(MacText(module.State().Mac()), "AA:BB:CC:DD:EE:FF");
  // The wire carried the registers high byte first.
  const auto writes = module.Log().Events(EventKind::Modbus);
  EXPECT_EQ(writes.front().function, 16);
  EXPECT_EQ(writes.front().data, cases[0].bytes);
}

TEST_F(NetworkServerTest, RefusesUnknownBlocksAndOversizedWrites) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  int error = 0;
  master.ReadBlock(3, 6, &error);  // 3 is a write-only block
  EXPECT_EQ(error, EMBXILADD);
  master.ReadBlock(0x99, 2, &error);
  EXPECT_EQ(error, EMBXILADD);
  EXPECT_EQ(master.WriteBlock(1, std::vector<uint8_t>(18, 'x')), EMBXILADD);  // version is read-only
  // The IP block takes 4 bytes, so a 6-byte write is refused with illegal value, not illegal
  // address.
  EXPECT_EQ(master.WriteBlock(kWriteIp, std::vector<uint8_t>(6, 1)), EMBXILVAL);
  // Nothing changed on a refused write.
  EXPECT_EQ(module.State().IpText(), "192.168.1.126");
}

// Writing outputs alone leaves the power-on block at zero; only the DaqSet write copies the
// present outputs into it.
TEST_F(NetworkServerTest, PowerOnStatesTakeThePresentOutputs) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  const uint8_t on[] = {1, 0, 1};
  ASSERT_EQ(modbus_write_bits(master.Get(), 0, 3, on), 3);
  const uint8_t last[] = {1};
  ASSERT_EQ(modbus_write_bits(master.Get(), 39, 1, last), 1);
  EXPECT_EQ(master.ReadBlock(kReadDoInit, 6), std::vector<uint8_t>(6, 0));
  ASSERT_EQ(master.WriteBlock(kWriteDaqSet, {0, 0}), 0);
  // Outputs 0 and 2 set bits 0 and 2 of byte 0, giving 0x05. Output 39 is byte 4, bit 7 (39 = 4 ×
  // 8 + 7), giving 0x80.
  EXPECT_EQ(master.ReadBlock(kReadDoInit, 6), (std::vector<uint8_t>{0x05, 0, 0, 0, 0x80, 0}));
}

TEST_F(NetworkServerTest, InputsAndOutputs) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  module.State().SetInput(0, true);
  module.State().SetInput(39, true);
  uint8_t inputs[kChannelCount];
  ASSERT_EQ(modbus_read_input_bits(master.Get(), 0, kChannelCount, inputs), kChannelCount);
  for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(inputs[i], i == 0 || i == 39 ? 1 : 0) << i;

  const uint8_t one[] = {1};
  ASSERT_EQ(modbus_write_bits(master.Get(), 5, 1, one), 1);
  // The write to coil 5 shows in the module's own output state, with no other output set.
  const auto outputs = module.State().Outputs();
  for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(outputs[i], i == 5 ? 1 : 0) << i;
  const auto writes = module.Log().Events(EventKind::Modbus).back();
  EXPECT_EQ(writes.function, 15);
  EXPECT_EQ(writes.address, 5);
  EXPECT_EQ(writes.data, std::vector<uint8_t>{1});

  // Outside the 40 channels libmodbus refuses the address.
  EXPECT_EQ(modbus_read_input_bits(master.Get(), 30, 11, inputs), -1);
  EXPECT_EQ(errno, EMBXILADD);
  // Channel 40 is past the last of the 40 channels, so the write is refused.
  EXPECT_EQ(modbus_write_bits(master.Get(), 40, 1, one), -1);
}

// With loopback wiring, each input reads the inverse of the output with the same index.
TEST_F(NetworkServerTest, LoopbackWiringReadsTheComplementOfTheOutputs) {
  module.State().SetLoopback(true);
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  uint8_t pattern[kChannelCount];
  for (int i = 0; i < kChannelCount; ++i) pattern[i] = static_cast<uint8_t>(i % 3 == 0);
  ASSERT_EQ(modbus_write_bits(master.Get(), 0, kChannelCount, pattern), kChannelCount);
  uint8_t inputs[kChannelCount];
  ASSERT_EQ(modbus_read_input_bits(master.Get(), 0, kChannelCount, inputs), kChannelCount);
  // Outputs where i % 3 == 0 are on, so those inputs read 0 and all the others read 1.
  for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(inputs[i], pattern[i] ? 0 : 1) << i;
}

TEST_F(NetworkServerTest, RegisterByteOrderIsHighByteFirst) {
  module.State().SetReadBlock(kReadWatchdog, {0x12, 0x34});
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  uint16_t value = 0;
  ASSERT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), 1);
  // The bytes 0x12, 0x34 stored in the block arrive as the register value 0x1234.
  EXPECT_EQ(value, 0x1234);
}

// The session opened before Stop is cut and its next read fails. A new session on the same port
// works, and the UDP command channel answers again after Start.
TEST_F(NetworkServerTest, RestartKeepsThePortAndResetsOldSessions) {
  const int port = server.Port();
  TcpMaster before("127.0.0.1", port);
  ASSERT_TRUE(before.Connected());
  server.Stop();
  EXPECT_FALSE(server.Running());
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  EXPECT_EQ(server.Port(), port);
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(before.Get(), kReadWatchdog, 1, &value), -1);
  TcpMaster after("127.0.0.1", port);
  ASSERT_TRUE(after.Connected());
  EXPECT_EQ(modbus_read_registers(after.Get(), kReadWatchdog, 1, &value), 1);
  EXPECT_TRUE(Command("GETTCPSTATUS"));
}

TEST_F(NetworkServerTest, DroppedSessionsFailAndANewOneWorks) {
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  // The test waits for the accept so that the server holds the session when DropConnections runs.
  ASSERT_TRUE(module.Log().WaitFor(EventKind::TcpAccept, 1, 5s));
  server.DropConnections();
  EXPECT_EQ(server.ConnectionCount(), 0);
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), -1);
  modbus_close(master.Get());
  // The same libmodbus context can reconnect after close and is served normally.
  ASSERT_EQ(modbus_connect(master.Get()), 0);
  EXPECT_EQ(modbus_read_registers(master.Get(), kReadWatchdog, 1, &value), 1);
}

// How the old session ends, seen from its socket without reading from it: end of file after an
// orderly close, a reset otherwise; a restart resets it only once the server listens again, so
// a new session made when the reset is seen finds the server there.
TEST_F(NetworkServerTest, SessionsEndWithAResetOrAnOrderlyClose) {
  struct Case {
    const char* name;
    std::function<void(NetworkServer&)> end;
    bool reset;
  };
  // DropConnections takes a flag choosing a reset or an orderly close; Restart is expected to
  // reset.
  const Case cases[] = {
      {"drop with reset", [](NetworkServer& s) { s.DropConnections(true); }, true},
      {"orderly drop", [](NetworkServer& s) { s.DropConnections(false); }, false},
      {"restart", [](NetworkServer& s) { ASSERT_TRUE(s.Restart()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = server.Port();
    // The accept log accumulates across cases, so the current count is the base for this case's
    // wait.
    const size_t accepts = module.Log().Events(EventKind::TcpAccept).size();
    TcpMaster master("127.0.0.1", port);
    ASSERT_TRUE(master.Connected());
    // The session must be accepted before it is ended, or there would be nothing to reset or
    // close.
    ASSERT_TRUE(module.Log().WaitFor(EventKind::TcpAccept, accepts + 1, 5s));
    c.end(server);
    // POLLRDHUP reports the peer's hangup or a pending error without reading any data. The poll
    // waits up to 5 s.
    pollfd watch{modbus_get_socket(master.Get()), POLLRDHUP, 0};
    ASSERT_EQ(poll(&watch, 1, 5000), 1);
    char byte = 0;
    // A non-blocking one-byte read tells the two endings apart: 0 means end of file, and -1 with
    // ECONNRESET means a reset.
    const ssize_t got = recv(watch.fd, &byte, 1, MSG_DONTWAIT);
    if (c.reset) {
      EXPECT_TRUE(got < 0 && errno == ECONNRESET) << got;
    } else {
      EXPECT_EQ(got, 0);  // end of file
    }
    EXPECT_EQ(server.Port(), port);
    // The new session is opened as soon as the ending is seen, which checks that the server is
    // already listening again.
    TcpMaster after("127.0.0.1", port);
    ASSERT_TRUE(after.Connected());
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(after.Get(), kReadWatchdog, 1, &value), 1);
  }
}

// Binding the port another server already holds must fail and fill in the error text. An address
// that cannot be parsed must fail as well.
TEST(NetworkServerStart, RefusesATakenPortAndABadAddress) {
  SimModule module;
  NetworkServer first(module, NetworkOptions{"127.0.0.1", 0, false});
  ASSERT_TRUE(first.Start());
  NetworkServer second(module, NetworkOptions{"127.0.0.1", first.Port(), false});
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_FALSE(error.empty());
  NetworkServer bad(module, NetworkOptions{"not-an-address", 0, false});
  EXPECT_FALSE(bad.Start(&error));
}

// The last option being true, this server reports 23 while a session is open. CLOSECMD ends that
// session, and the status returns to 20.
TEST(NetworkServerSingleSession, CloseCommandEndsTheOpenSession) {
  SimModule module;
  NetworkServer server(module, NetworkOptions{"127.0.0.1", 0, true});
  ASSERT_TRUE(server.Start());
  UdpClient udp;
  TcpMaster master("127.0.0.1", server.Port());
  ASSERT_TRUE(master.Connected());
  ASSERT_TRUE(module.Log().WaitFor(EventKind::TcpAccept, 1, 5s));
  EXPECT_EQ(udp.Exchange("127.0.0.1", server.Port(), "GETTCPSTATUS")->bytes, "GETTCPSTATUS,23\r\n");
  ASSERT_TRUE(udp.Exchange("127.0.0.1", server.Port(), "CLOSECMD"));
  // The count is read as soon as the CLOSECMD reply has arrived, so the session must already be
  // closed by then.
  EXPECT_EQ(server.ConnectionCount(), 0);
  EXPECT_EQ(udp.Exchange("127.0.0.1", server.Port(), "GETTCPSTATUS")->bytes, "GETTCPSTATUS,20\r\n");
}

}  // namespace
