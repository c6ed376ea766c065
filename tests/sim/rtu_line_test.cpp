// Simulated modules on a serial line, reached by a libmodbus RTU master through a
// pseudo-terminal: each answers its own slave id only, broadcasts reach all, faults apply.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "rx4070sim/rtu_line.h"
#include "sim_test_support.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;

// The RTU checksum of a frame, low byte first as it travels.
Bytes Crc(const uint8_t* frame, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= frame[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ModuleConfig WithSlave(int slave, uint8_t watchdogLow) {
  ModuleConfig config;
  config.slaveId = slave;
  config.mac[5] = watchdogLow;
  return config;
}

class RtuMaster {
 public:
  explicit RtuMaster(const std::string& path, std::chrono::milliseconds timeout = 5s) {
    ctx_ = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
    SetTimeout(timeout);
    connected_ = ctx_ && modbus_connect(ctx_) == 0;
  }
  ~RtuMaster() {
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
  RtuMaster(const RtuMaster&) = delete;
  RtuMaster& operator=(const RtuMaster&) = delete;
  bool Connected() const { return connected_; }
  modbus_t* Get() { return ctx_; }
  void SetTimeout(std::chrono::milliseconds timeout) { simtest::SetResponseTimeout(ctx_, timeout); }
  // The register at address of slave, or -errno.
  int Read(int slave, int address) {
    modbus_set_slave(ctx_, slave);
    uint16_t value = 0;
    return modbus_read_registers(ctx_, address, 1, &value) == 1 ? value : -errno;
  }

 private:
  modbus_t* ctx_ = nullptr;
  bool connected_ = false;
};

class RtuLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    one.State().SetReadBlock(kReadWatchdog, {0x00, 0x01});
    two.State().SetReadBlock(kReadWatchdog, {0x00, 0x02});
    ASSERT_TRUE(line.AddModule(one));
    ASSERT_TRUE(line.AddModule(two));
    std::string error;
    ASSERT_TRUE(line.Start(&error)) << error;
  }

  SimModule one{WithSlave(1, 0x01)};
  SimModule two{WithSlave(2, 0x02)};
  RtuLine line;
};

TEST_F(RtuLineTest, EachModuleAnswersItsOwnSlaveId) {
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected()) << line.DevicePath();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(master.Read(1, kReadWatchdog), 1);
    EXPECT_EQ(master.Read(2, kReadWatchdog), 2);
  }
  const auto events = one.Log().Events(EventKind::Modbus);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].transport, Transport::Rtu);
  EXPECT_EQ(events[0].slave, 1);
  EXPECT_EQ(events[0].peer, line.DevicePath());
  EXPECT_EQ(two.Log().Events(EventKind::Modbus).size(), 3u);
}

TEST_F(RtuLineTest, NobodyAnswersAnotherId) {
  RtuMaster master(line.DevicePath(), 200ms);
  ASSERT_TRUE(master.Connected());
  EXPECT_EQ(master.Read(3, kReadWatchdog), -ETIMEDOUT);
  master.SetTimeout(5s);
  // The line is not left waiting for slave 3's answer: the next request is served.
  EXPECT_EQ(master.Read(1, kReadWatchdog), 1);
  EXPECT_TRUE(one.Log().Events(EventKind::Modbus).size() == 1);
  // The line heard both frames all the same.
  const auto frames = line.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][0], 3);
  EXPECT_EQ(frames[0][1], MODBUS_FC_READ_HOLDING_REGISTERS);
  EXPECT_EQ(frames[0].size(), 8u);
  EXPECT_EQ(frames[1][0], 1);
}

TEST_F(RtuLineTest, BlocksInputsAndOutputsPerModule) {
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected());
  modbus_set_slave(master.Get(), 2);
  const uint8_t on[] = {1, 1};
  ASSERT_EQ(modbus_write_bits(master.Get(), 38, 2, on), 2);
  EXPECT_EQ(two.State().Outputs()[39], 1);
  EXPECT_EQ(one.State().Outputs()[39], 0);
  one.State().SetInput(7, true);
  modbus_set_slave(master.Get(), 1);
  uint8_t inputs[kChannelCount];
  ASSERT_EQ(modbus_read_input_bits(master.Get(), 0, kChannelCount, inputs), kChannelCount);
  EXPECT_EQ(inputs[7], 1);
  const uint16_t name[] = {0x4142, 0x4300, 0, 0, 0};
  ASSERT_EQ(modbus_write_registers(master.Get(), kWriteDeviceName, 5, name), 5);
  EXPECT_EQ(one.State().ReadBlock(kReadDeviceName)[0], 'A');
  EXPECT_EQ(two.State().ReadBlock(kReadDeviceName)[0], 'R');
  uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(master.Get(), 0x99, 1, &value), -1);
  EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(RtuLineTest, BroadcastReachesEveryModuleWithoutAnAnswer) {
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected());
  // Sent raw: this libmodbus master would wait for an answer to a broadcast write.
  const uint8_t broadcast[] = {MODBUS_BROADCAST_ADDRESS, MODBUS_FC_WRITE_MULTIPLE_REGISTERS,
                               0x00, kWriteWatchdog, 0x00, 0x01, 0x02, 0x09, 0x00};
  ASSERT_GT(modbus_send_raw_request(master.Get(), broadcast, sizeof broadcast), 0);
  ASSERT_TRUE(two.Log().WaitFor(EventKind::Modbus, 1, 5s));
  EXPECT_EQ(two.Log().Events().back().outcome, Outcome::NoReply);
  EXPECT_EQ(master.Read(1, kReadWatchdog), 0x0900);
  EXPECT_EQ(master.Read(2, kReadWatchdog), 0x0900);
  const auto frames = line.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], Bytes(broadcast, broadcast + sizeof broadcast) + Crc(broadcast, sizeof broadcast));
}

TEST_F(RtuLineTest, FaultsOnTheLine) {
  RtuMaster master(line.DevicePath(), 200ms);
  ASSERT_TRUE(master.Connected());
  ModbusFault fault;
  fault.kind = ModbusFaultKind::Corrupt;
  two.Faults().AddModbusFault(fault);
  master.SetTimeout(5s);
  EXPECT_EQ(master.Read(2, kReadWatchdog), -EMBBADCRC);
  modbus_flush(master.Get());
  EXPECT_EQ(master.Read(2, kReadWatchdog), 2);

  fault.kind = ModbusFaultKind::Exception;
  fault.exceptionCode = kExceptionIllegalValue;
  one.Faults().AddModbusFault(fault);
  EXPECT_EQ(master.Read(1, kReadWatchdog), -EMBXILVAL);

  // A late answer to slave 1 comes after the master gave up, before slave 2's answer. The
  // module holds it until the master has given up.
  fault.kind = ModbusFaultKind::Delay;
  fault.held = true;
  one.Faults().AddModbusFault(fault);
  master.SetTimeout(100ms);
  EXPECT_EQ(master.Read(1, kReadWatchdog), -ETIMEDOUT);
  ASSERT_TRUE(line.WaitUntilHolding(1, 5s));
  line.Release(1);
  master.SetTimeout(5s);
  uint8_t late[MODBUS_RTU_MAX_ADU_LENGTH];
  EXPECT_EQ(modbus_receive_confirmation(master.Get(), late), 1 + 1 + 1 + 2 + 2);
  EXPECT_EQ(late[0], 1);
  EXPECT_EQ(master.Read(2, kReadWatchdog), 2);
}

// A module that answers late goes on hearing the line. What reaches it meanwhile it answers in
// order once the late answer is out, or it loses it, as the fault says; the other modules on the
// line answer as ever. The module holds its answer until the test releases it, so the master's
// time-outs decide nothing about the order.
TEST_F(RtuLineTest, RequestsThatArriveWhileAnAnswerIsLate) {
  one.State().SetReadBlock(kReadDhcpTime, {0x00, 0x33});
  for (const bool loses : {false, true}) {
    SCOPED_TRACE(loses ? "lost" : "answered later");
    one.Log().Clear();
    line.ClearFrames();
    RtuMaster master(line.DevicePath(), 100ms);
    ASSERT_TRUE(master.Connected());
    ModbusFault fault;
    fault.kind = ModbusFaultKind::Delay;
    fault.address = kReadWatchdog;
    fault.held = true;
    fault.losesRequestsWhileLate = loses;
    one.Faults().AddModbusFault(fault);
    const size_t answers = line.AnswersSent();
    EXPECT_EQ(master.Read(1, kReadWatchdog), -ETIMEDOUT);
    EXPECT_EQ(master.Read(1, kReadDhcpTime), -ETIMEDOUT);
    // Both requests have reached the module, the second while it holds the first answer.
    ASSERT_TRUE(line.WaitForFrames(2, 5s));
    ASSERT_TRUE(line.Holding(1));
    EXPECT_EQ(line.AnswersSent(), answers);
    master.SetTimeout(5s);
    EXPECT_EQ(master.Read(2, kReadWatchdog), 2);  // the other module answers as ever
    ASSERT_TRUE(line.WaitForAnswers(answers + 1, 5s));

    line.Release(1);
    ASSERT_TRUE(line.WaitForAnswers(answers + (loses ? 2 : 3), 5s));
    EXPECT_FALSE(line.Holding(1));
    modbus_set_slave(master.Get(), 1);
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(master.Get(), reply), 7);
    EXPECT_EQ(reply[3] << 8 | reply[4], 0x0001);  // the late answer first
    if (!loses) {
      ASSERT_EQ(modbus_receive_confirmation(master.Get(), reply), 7);
      EXPECT_EQ(reply[3] << 8 | reply[4], 0x0033);
    }
    // Nothing else is on its way: the next request of that shape gets its own answer.
    EXPECT_EQ(master.Read(1, kReadWatchdog), 1);
    // The line counts an answer once its last byte is out, which the master may see first.
    ASSERT_TRUE(line.WaitForAnswers(answers + (loses ? 3 : 4), 5s));
    const auto events = one.Log().Events(EventKind::Modbus);
    ASSERT_EQ(events.size(), loses ? 2u : 3u);
    EXPECT_EQ(events[0].outcome, Outcome::Delayed);
  }
}

// A held answer that a frame on the line releases: one for which the trigger is true, read
// while the answer is held.
TEST_F(RtuLineTest, AFrameOnTheLineReleasesAHeldAnswer) {
  RtuMaster master(line.DevicePath(), 100ms);
  ASSERT_TRUE(master.Connected());
  ModbusFault fault;
  fault.kind = ModbusFaultKind::Delay;
  fault.function = MODBUS_FC_READ_HOLDING_REGISTERS;
  fault.held = true;
  one.Faults().AddModbusFault(fault);
  line.ReleaseWhen(1, [](const Bytes& frame) { return frame[1] == MODBUS_FC_READ_DISCRETE_INPUTS; });
  EXPECT_EQ(master.Read(1, kReadWatchdog), -ETIMEDOUT);
  EXPECT_EQ(master.Read(1, kReadDhcpTime), -ETIMEDOUT);  // no trigger: still held
  ASSERT_TRUE(line.WaitForFrames(2, 5s));
  EXPECT_TRUE(line.Holding(1));
  master.SetTimeout(5s);
  modbus_set_slave(master.Get(), 1);
  uint8_t inputs[8];
  // The input read releases the watchdog's answer, which comes first: the read takes it for
  // its own and fails on its function.
  EXPECT_EQ(modbus_read_input_bits(master.Get(), 0, 8, inputs), -1);
  EXPECT_FALSE(line.Holding(1));
}

// On a paced line an answer takes the time its bytes need at the line's rate, after the
// request's own bytes and the silence that ends a frame; never less, however fast the machine.
TEST(RtuLinePaced, AnAnswerTakesTheLinesTime) {
  for (const int baud : {1200, 9600, 115200}) {
    SCOPED_TRACE(baud);
    SimModule module;
    RtuLine line(RtuOptions{"", baud, 'N', 1});
    ASSERT_TRUE(line.AddModule(module));
    ASSERT_TRUE(line.Start());
    RtuMaster master(line.DevicePath());
    ASSERT_TRUE(master.Connected());
    modbus_set_slave(master.Get(), 1);
    const auto character = line.CharTime();
    EXPECT_EQ(character, std::chrono::nanoseconds(10 * 1000000000LL / baud));
    uint8_t inputs[kChannelCount];
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(modbus_read_input_bits(master.Get(), 0, kChannelCount, inputs), kChannelCount);
    const auto took = std::chrono::steady_clock::now() - start;
    // 8 bytes of request, 3.5 characters of silence, 10 bytes of answer.
    EXPECT_GE(took, character * 8 + character * 7 / 2 + character * 10);
  }
  EXPECT_EQ(CharacterTime(9600, 'E', 1), std::chrono::nanoseconds(11 * 1000000000LL / 9600));
  EXPECT_EQ(CharacterTime(9600, 'N', 2), std::chrono::nanoseconds(11 * 1000000000LL / 9600));
}

// A line that keeps no time carries its bytes at no rate at all, and one whose wire runs faster
// than its setting at the wire's rate: a master set to 1200 baud gets its answers all the same.
TEST(RtuLinePaced, LinesThatKeepNoTimeOrRunFaster) {
  struct Kind {
    const char* name;
    bool noWireTime;
    int wireBaud;
    std::chrono::nanoseconds character;
  };
  for (const Kind& kind : {Kind{"no wire time", true, 0, std::chrono::nanoseconds(0)},
                           Kind{"wire at 115200", false, 115200, CharacterTime(115200, 'N', 1)}}) {
    SCOPED_TRACE(kind.name);
    SimModule module;
    module.State().SetReadBlock(kReadWatchdog, {0x12, 0x34});
    RtuOptions options{"", 1200, 'N', 1};
    options.noWireTime = kind.noWireTime;
    options.wireBaud = kind.wireBaud;
    RtuLine line(options);
    ASSERT_TRUE(line.AddModule(module));
    ASSERT_TRUE(line.Start());
    EXPECT_EQ(line.CharTime(), CharacterTime(1200, 'N', 1));
    EXPECT_EQ(line.WireCharTime(), kind.character);
    RtuMaster master(line.DevicePath());
    ASSERT_TRUE(master.Connected());
    for (int read = 0; read < 20; ++read) {
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(master.Read(1, kReadWatchdog), 0x1234);
      // Never sooner than the wire's own time.
      EXPECT_GE(std::chrono::steady_clock::now() - start, kind.character * (8 + 7 + 7 / 2));
    }
  }
}

// A module that answers twice: the same answer again, or a damaged copy and then the good
// answer, a gap after the first frame.
TEST(RtuLinePaced, AnAnswerGivenTwice) {
  SimModule module;
  module.State().SetReadBlock(kReadWatchdog, {0x12, 0x34});
  RtuLine line;
  ASSERT_TRUE(line.AddModule(module));
  ASSERT_TRUE(line.Start());
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected());
  for (const ModbusFaultKind kind : {ModbusFaultKind::Duplicate, ModbusFaultKind::DamagedCopyFirst}) {
    const bool damaged = kind == ModbusFaultKind::DamagedCopyFirst;
    SCOPED_TRACE(damaged ? "damaged copy first" : "duplicate");
    ModbusFault fault;
    fault.kind = kind;
    fault.delay = 20ms;
    module.Faults().AddModbusFault(fault);
    const size_t answers = line.AnswersSent();
    EXPECT_EQ(master.Read(1, kReadWatchdog), damaged ? -EMBBADCRC : 0x1234);
    ASSERT_TRUE(line.WaitForAnswers(answers + 2, 5s));
    uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(master.Get(), reply), 7);  // whole, with a good CRC
    EXPECT_EQ(reply[3] << 8 | reply[4], 0x1234);
    EXPECT_EQ(module.Log().Events(EventKind::Modbus).back().outcome, Outcome::Duplicated);
    EXPECT_EQ(master.Read(1, kReadWatchdog), 0x1234);  // once only
    ASSERT_TRUE(line.WaitForAnswers(answers + 3, 5s));
  }
}

// Noise on the line: bursts of bytes between the frames, until it is switched off.
TEST(RtuLinePaced, NoiseComesInBurstsUntilSwitchedOff) {
  SimModule module;
  RtuLine line;
  ASSERT_TRUE(line.AddModule(module));
  ASSERT_TRUE(line.Start());
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected());
  const int fd = modbus_get_socket(master.Get());
  line.SetNoise(20ms, 5);
  size_t heard = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;  // bounded: bursts come every 20 ms
  while (heard < 15 && std::chrono::steady_clock::now() < end) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    uint8_t bytes[64];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got > 0) heard += static_cast<size_t>(got);
  }
  EXPECT_GE(heard, 15u);
  line.SetNoise(0ms, 0);
  modbus_flush(master.Get());
  EXPECT_EQ(master.Read(1, kReadWatchdog), 0);
}

TEST(RtuLineSetup, RefusesTwoModulesWithOneIdAndAMissingDevice) {
  SimModule a;
  SimModule b;
  RtuLine line;
  EXPECT_TRUE(line.AddModule(a));
  EXPECT_FALSE(line.AddModule(b));
  RtuLine missing(RtuOptions{"/nonexistent/ttyX", 9600, 'N', 1});
  ASSERT_TRUE(missing.AddModule(a));
  std::string error;
  EXPECT_FALSE(missing.Start(&error));
  EXPECT_NE(error.find("/nonexistent/ttyX"), std::string::npos);
}

TEST(RtuLineSetup, StopsAndStartsAgain) {
  SimModule module;
  RtuLine line;
  ASSERT_TRUE(line.AddModule(module));
  ASSERT_TRUE(line.Start());
  {
    RtuMaster master(line.DevicePath());
    ASSERT_TRUE(master.Connected());
    EXPECT_EQ(master.Read(1, kReadWatchdog), 0);
  }
  line.Stop();
  ASSERT_TRUE(line.Start());
  RtuMaster master(line.DevicePath());
  ASSERT_TRUE(master.Connected());
  EXPECT_EQ(master.Read(1, kReadWatchdog), 0);
}

// A line on one end of a socat pseudo-terminal pair, the master on the other.
TEST(RtuLineSocat, ServesAGivenDevicePath) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  char folder[] = "/tmp/rx4070sim-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string a = std::string(folder) + "/a";
  const std::string b = std::string(folder) + "/b";
  const pid_t socat = fork();
  if (socat == 0) {
    execl("/usr/bin/socat", "socat", ("pty,raw,echo=0,link=" + a).c_str(),
          ("pty,raw,echo=0,link=" + b).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat info;
  for (int i = 0; i < 200 && (stat(a.c_str(), &info) != 0 || stat(b.c_str(), &info) != 0); ++i) {
    std::this_thread::sleep_for(25ms);  // bounded: socat makes the links at once
  }
  {
    SimModule module;
    module.State().SetReadBlock(kReadWatchdog, {0x00, 0x2A});
    RtuLine line(RtuOptions{a, 9600, 'N', 1});
    ASSERT_TRUE(line.AddModule(module));
    std::string error;
    ASSERT_TRUE(line.Start(&error)) << error;
    RtuMaster master(b);
    ASSERT_TRUE(master.Connected());
    EXPECT_EQ(master.Read(1, kReadWatchdog), 0x2A);
  }
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  rmdir(folder);
}

}  // namespace
