// The module's parameter blocks through kvlab over Modbus TCP: what each operation makes of the
// block the simulated module holds, and which blocks arrive at the module for each write.
#include <cstring>
#include <functional>

#include "io_sim_support.h"

namespace {

using namespace iotest;
using rx4070sim::ModuleState;

// The bytes of a string, without a terminator.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// resize pads with zeros up to length, or cuts a longer text down to it.
Bytes Padded(const std::string& text, size_t length) {
  Bytes bytes = Text(text);
  bytes.resize(length, 0);
  return bytes;
}

// A network block as the module holds it. Bytes 0–3, 4–7, 8–13 and 14–17 become ip, mask, MAC and
// gateway. Bytes 18–19 and 20–21 are the two ports, high byte first: 0x01F6 is 502 and 0x1F41 is
// 8001.
const Bytes kExampleNetBlock = {192, 168, 1, 126, 255, 255, 255, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                192, 168, 1,   1,   0x01, 0xF6, 0x1F, 0x41};

using ParameterBlocks = TcpModuleTest;

// ---- reads: the block the module holds, and what the operation gives back ----

struct ReadCase {
  // name becomes the test suffix, address is the block's place in the map, and block is the bytes
  // the module holds there.
  const char* name;
  int address;
  Bytes block;
  // Calls the operation on the handle and checks what it wrote; returns its result.
  std::function<KvError(KvlabDevice*)> check;
};

class BlockRead : public TcpModuleTest, public testing::WithParamInterface<ReadCase> {};

// Each case loads its block into the module, runs its check, and then requires exactly one read
// request.
TEST_P(BlockRead, ConvertsTheModulesBytes) {
  const ReadCase& c = GetParam();
  module_.State().SetReadBlock(c.address, c.block);
  // Confirms that the simulator stored the block as given before kvlab reads it.
  ASSERT_EQ(module_.State().ReadBlock(c.address), c.block);
  EXPECT_EQ(c.check(handle()), KVLAB_SUCCESS);
  // One function-3 request for the whole block of the map.
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].function, 3);
  EXPECT_EQ(requests[0].address, c.address);
  // The request covers the whole block in 16-bit registers, so the 22-byte network block takes 11
  // registers.
  EXPECT_EQ(requests[0].count, static_cast<int>(c.block.size() / 2));
}

// Where it matters, each check first fills its outputs with sentinel values, so bytes the call
// must not write can be told apart from the ones it wrote.
const ReadCase kReads[] = {
    {"NetInfoExample", 0, kExampleNetBlock,
     [](KvlabDevice* d) {
       int ip[4], mask[4], gateway[4], mac[6], cmdPort = 0, dataPort = 0;
       const KvError r = Kvlab_ReadClientNetInfo(d, ip, mask, gateway, &cmdPort, &dataPort, mac);
       EXPECT_EQ(std::vector<int>(ip, ip + 4), (std::vector<int>{192, 168, 1, 126}));
       EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{255, 255, 255, 0}));
       EXPECT_EQ(std::vector<int>(gateway, gateway + 4), (std::vector<int>{192, 168, 1, 1}));
       EXPECT_EQ(std::vector<int>(mac, mac + 6), (std::vector<int>{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
       EXPECT_EQ(cmdPort, 502);
       EXPECT_EQ(dataPort, 8001);
       return r;
     }},
    {"NetInfoHighPorts", 0, {10, 0, 0, 2, 255, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 10, 0, 0, 1, 0xFF, 0xFE, 0x80, 0x00},
     [](KvlabDevice* d) {
       int ip[4], mask[4], gateway[4], mac[6], cmdPort = 0, dataPort = 0;
       const KvError r = Kvlab_ReadClientNetInfo(d, ip, mask, gateway, &cmdPort, &dataPort, mac);
       EXPECT_EQ(std::vector<int>(mac, mac + 6), (std::vector<int>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
       // 0xFFFE and 0x8000 come out as 65534 and 32768, so the ports are read as unsigned.
       EXPECT_EQ(cmdPort, 65534);
       EXPECT_EQ(dataPort, 32768);
       return r;
     }},
    {"Dns", 8, {8, 8, 4, 4},
     [](KvlabDevice* d) {
       uint8_t dns[5] = {0, 0, 0, 0, 0xEE};
       const KvError r = Kvlab_ReadClientNetDNS(d, dns);
       // Four bytes are copied, and the fifth keeps its 0xEE.
       EXPECT_EQ(Bytes(dns, dns + 5), (Bytes{8, 8, 4, 4, 0xEE}));
       return r;
     }},
    {"DhcpTimeIsByteOne", 5, {0xAA, 30},
     [](KvlabDevice* d) {
       uint8_t seconds = 0;
       const KvError r = Kvlab_ReadClientDhcpTimeS(d, &seconds);
       // The seconds come from the second of the two bytes; the first, 0xAA, is ignored.
       EXPECT_EQ(seconds, 30);
       return r;
     }},
    {"SoftVersionHasNoTerminator", 1, Text("RX4070-FW-V1.02.03"),
     [](KvlabDevice* d) {
       char text[20];
       std::memset(text, 0x7F, sizeof text);
       const KvError r = Kvlab_ReadClientSoftVersion(d, text);
       // All 18 bytes are copied with no terminator added, so byte 18 keeps its 0x7F.
       EXPECT_EQ(std::string(text, 18), "RX4070-FW-V1.02.03");
       EXPECT_EQ(text[18], 0x7F);
       return r;
     }},
    {"ProductNameIsTerminatedAtByteEight", 2, Text("RX4070AB"),
     [](KvlabDevice* d) {
       char text[10];
       std::memset(text, 0x7F, sizeof text);
       const KvError r = Kvlab_ReadClientPruductName(d, text);
       // Eight bytes are copied plus a terminator at byte 8; byte 9 is left alone.
       EXPECT_STREQ(text, "RX4070AB");
       EXPECT_EQ(text[9], 0x7F);
       return r;
     }},
    {"RtuParamBaudLowestByteFirst", 10, {7, 8, 2, 2, 0x78, 0x56, 0x34, 0x12},
     [](KvlabDevice* d) {
       uint8_t slave = 0, parity = 0, stop = 0;
       uint32_t baud = 0;
       // The block holds slave, then a byte no output receives, then parity and stop, then the
       // baud rate lowest byte first: 0x78 0x56 0x34 0x12 gives 0x12345678.
       const KvError r = Kvlab_ReadClientRtuParam(d, &slave, &baud, &parity, &stop);
       EXPECT_EQ(slave, 7);
       EXPECT_EQ(baud, 0x12345678u);
       EXPECT_EQ(parity, 2);
       EXPECT_EQ(stop, 2);
       return r;
     }},
    {"Rtu9600", 10, {1, 8, 0, 1, 0x80, 0x25, 0, 0},
     [](KvlabDevice* d) {
       // parity starts at 9, so a result of 0 shows that it was written.
       uint8_t slave = 0, parity = 9, stop = 0;
       uint32_t baud = 0;
       const KvError r = Kvlab_ReadClientRtuParam(d, &slave, &baud, &parity, &stop);
       EXPECT_EQ(slave, 1);
       // The bytes 0x80, 0x25, lowest first, form 0x2580, which is 9600.
       EXPECT_EQ(baud, 9600u);
       EXPECT_EQ(parity, 0);
       EXPECT_EQ(stop, 1);
       return r;
     }},
    {"WatchdogBytesSwapped", 0xB4, {0x02, 0x01},
     [](KvlabDevice* d) {
       uint16_t value = 0;
       const KvError r = Kvlab_WtdGet(d, &value);
       // The first byte is the low byte of the value: 0x02, 0x01 gives 0x0102.
       EXPECT_EQ(value, 0x0102);
       return r;
     }},
    {"ChannelRangeBackwards", 0x21, {5, 3},
     [](KvlabDevice* d) {
       int first = 0, count = 0;
       const KvError r = Kvlab_ReadClientDoChRange(d, &first, &count);
       EXPECT_EQ(first, 5);
       // The count is last − first + 1: last 3 and first 5 give −1, which is passed on unchecked.
       EXPECT_EQ(count, -1);
       return r;
     }},
    {"ChannelRangeAll", 0x21, {0, 39},
     [](KvlabDevice* d) {
       int first = -1, count = 0;
       const KvError r = Kvlab_ReadClientDoChRange(d, &first, &count);
       EXPECT_EQ(first, 0);
       // Last 39 and first 0 give a count of 40.
       EXPECT_EQ(count, 40);
       return r;
     }},
    {"PowerOnStatesOfEight", 0x25, {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     [](KvlabDevice* d) {
       uint8_t states[9];
       std::memset(states, 0xEE, sizeof states);
       const KvError r = Kvlab_ReadClientDoInit(d, 8, states);
       // The first byte holds channels 0 to 7, lowest bit first, so 0x05 sets channels 0 and 2.
       // The ninth buffer byte keeps 0xEE because only 8 states were asked for.
       EXPECT_EQ(Bytes(states, states + 9), (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0xEE}));
       return r;
     }},
    {"PowerOnStatesAtMostForty", 0x25, {0x01, 0x00, 0x80, 0x00, 0x80, 0xFF},
     [](KvlabDevice* d) {
       uint8_t states[48];
       std::memset(states, 0xEE, sizeof states);
       const KvError r = Kvlab_ReadClientDoInit(d, 48, states);
       // Byte 2's top bit is channel 16 + 7 = 23, and byte 4's top bit is channel 32 + 7 = 39.
       // Byte 5 lies beyond channel 39 and is ignored. Buffer bytes 40 to 47 stay unwritten
       // although 48 were asked for.
       for (int i = 0; i < 40; ++i) EXPECT_EQ(states[i], i == 0 || i == 23 || i == 39 ? 1 : 0) << i;
       for (int i = 40; i < 48; ++i) EXPECT_EQ(states[i], 0xEE) << i;
       return r;
     }},
    {"DeviceNameOfTenLetters", 12, Text("ABCDEFGHIJ"),
     [](KvlabDevice* d) {
       char text[11];
       std::memset(text, 0x7F, sizeof text);
       const KvError r = Kvlab_GetDeviceName(d, text);
       // Nine letters and a terminator fill ten bytes. The block's tenth letter is dropped, and
       // byte 10 keeps its 0x7F.
       EXPECT_EQ(std::string(text, 10), std::string("ABCDEFGHI") + '\0');
       EXPECT_EQ(text[10], 0x7F);
       return r;
     }},
    {"DeviceNameCopiesPastAnEarlierZero", 12, {'A', 'B', 0, 'C', 'D', 0, 0, 0, 0, 'Z'},
     [](KvlabDevice* d) {
       char text[10];
       const KvError r = Kvlab_GetDeviceName(d, text);
       // The first nine bytes are copied as they are, zeros included, and the tenth becomes the
       // terminator in place of 'Z'.
       EXPECT_EQ(Bytes(text, text + 10), (Bytes{'A', 'B', 0, 'C', 'D', 0, 0, 0, 0, 0}));
       return r;
     }},
    {"SerialNoOfTwentyLetters", 11, Text("ABCDEFGHIJKLMNOPQRST"),
     [](KvlabDevice* d) {
       char text[22];
       std::memset(text, 0x7F, sizeof text);
       const KvError r = Kvlab_GetSerialNo(d, text);
       // Twenty letters and a terminator make 21 bytes written; the 22nd is untouched.
       EXPECT_EQ(std::string(text, 21), std::string("ABCDEFGHIJKLMNOPQRST") + '\0');
       EXPECT_EQ(text[21], 0x7F);
       return r;
     }},
    {"SerialNoEndsAtASpace", 11, Padded("AB CD", 20),
     [](KvlabDevice* d) {
       char text[22];
       std::memset(text, 0x7F, sizeof text);
       const KvError r = Kvlab_GetSerialNo(d, text);
       // The copy stops at the space and writes only "AB" and its terminator, so byte 3 keeps its
       // 0x7F.
       EXPECT_EQ(std::string(text, 3), std::string("AB") + '\0');
       EXPECT_EQ(text[3], 0x7F);
       return r;
     }},
    {"SerialNoEndsAtAHighByte", 11, {'S', 'N', '1', 0xB4, 'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     [](KvlabDevice* d) {
       char text[22];
       const KvError r = Kvlab_GetSerialNo(d, text);
       // A byte above 0x7F ends the text as a space does, so the 0xB4 after "SN1" drops the "XY"
       // that follows it.
       EXPECT_STREQ(text, "SN1");
       return r;
     }},
};

INSTANTIATE_TEST_SUITE_P(Blocks, BlockRead, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

// ---- writes: the function-16 requests that arrive, in order ----

struct Written {
  // A function-16 request as logged: its start address and its data bytes.
  int address;
  Bytes data;
  bool operator==(const Written& other) const { return address == other.address && data == other.data; }
};

// Lets googletest print a mismatch as "@address {bytes}" instead of as raw memory.
void PrintTo(const Written& w, std::ostream* out) {
  *out << "@" << w.address << " {";
  for (size_t i = 0; i < w.data.size(); ++i) *out << (i ? " " : "") << static_cast<unsigned>(w.data[i]);
  *out << "}";
}

// name becomes the test suffix, call runs the operation, and written lists the requests expected,
// in order.
struct WriteCase {
  const char* name;
  std::function<KvError(KvlabDevice*)> call;
  std::vector<Written> written;
};

class BlockWrite : public TcpModuleTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(BlockWrite, SendsTheBlocksOfTheMap) {
  const WriteCase& c = GetParam();
  EXPECT_EQ(c.call(handle()), KVLAB_SUCCESS);
  std::vector<Written> arrived;
  for (const Event& request : Requests()) {
    // Every request must be a write of multiple registers that the module answered normally.
    EXPECT_EQ(request.function, 16);
    EXPECT_EQ(request.outcome, rx4070sim::Outcome::Replied);
    arrived.push_back({request.address, request.data});
  }
  // Order matters, because the lists are compared element by element.
  EXPECT_EQ(arrived, c.written);
}

const int kIp[4] = {192, 168, 2, 50};
const int kMask[4] = {255, 255, 0, 0};
const int kGateway[4] = {192, 168, 2, 1};

// NetInfoInOrder sends five blocks at addresses 0, 2, 7, 9 and 4, in that order: ip, mask,
// gateway, the first port, then the second. Each port goes high byte first, so 502 becomes 0x01
// 0xF6.
const WriteCase kWrites[] = {
    {"NetInfoInOrder", [](KvlabDevice* d) { return Kvlab_WriteClientNetInfo(d, kIp, kMask, kGateway, 502, 8001); },
     {{0, {192, 168, 2, 50}}, {2, {255, 255, 0, 0}}, {7, {192, 168, 2, 1}}, {9, {0x01, 0xF6}}, {4, {0x1F, 0x41}}}},
    {"NetInfoLowEightBits",
     [](KvlabDevice* d) {
       // Each number is cut to its low eight bits: 0x1C0 to 0xC0, −1 to 0xFF, 256 to 0 and
       // 0x7FFFFF01 to 1. The ports keep their low 16 bits, so 0x12345 sends 0x23 0x45 and −2
       // sends 0xFF 0xFE.
       const int ip[4] = {0x1C0, -1, 256, 0x7FFFFF01};
       return Kvlab_WriteClientNetInfo(d, ip, kMask, kGateway, 0x12345, -2);
     },
     {{0, {0xC0, 0xFF, 0x00, 0x01}}, {2, {255, 255, 0, 0}}, {7, {192, 168, 2, 1}}, {9, {0x23, 0x45}}, {4, {0xFF, 0xFE}}}},
    {"Mac",
     [](KvlabDevice* d) {
       const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xF5};
       return Kvlab_WriteClientMac(d, mac);
     },
     {{3, {0x02, 0x11, 0x22, 0x33, 0x44, 0xF5}}}},
    {"DhcpTime", [](KvlabDevice* d) { return Kvlab_WriteClientDhcpTimeS(d, 45); }, {{5, {0, 45}}}},
    {"Rtu9600", [](KvlabDevice* d) { return Kvlab_WriteClientRtuParam(d, 1, 9600, 0, 1); }, {{10, {1, 8, 0, 1, 0x80, 0x25, 0, 0}}}},
    {"RtuBaudLowestByteFirst", [](KvlabDevice* d) { return Kvlab_WriteClientRtuParam(d, 247, 0x12345678u, 2, 2); },
     {{10, {247, 8, 2, 2, 0x78, 0x56, 0x34, 0x12}}}},
    {"WatchdogBytesSwapped", [](KvlabDevice* d) { return Kvlab_WtdSet(d, 0x0102); }, {{0xB4, {0x02, 0x01}}}},
    {"WatchdogOff", [](KvlabDevice* d) { return Kvlab_WtdSet(d, 0); }, {{0xB4, {0, 0}}}},
    {"DaqSet", [](KvlabDevice* d) { return Kvlab_WriteClientDaqSet(d); }, {{0x20, {0, 0}}}},
    {"DeviceNameFirstThreeLetters", [](KvlabDevice* d) { return Kvlab_WriteDeviceName(d, 3, "abcdef"); },
     {{12, Padded("abc", 10)}}},
    {"DeviceNameAtMostNine", [](KvlabDevice* d) { return Kvlab_WriteDeviceName(d, 20, "0123456789ABCDEFGHIJ"); },
     {{12, Padded("012345678", 10)}}},
    {"DeviceNameTakesLengthBytesPastAZero", [](KvlabDevice* d) { return Kvlab_WriteDeviceName(d, 5, "ab\0cdef"); },
     {{12, {'a', 'b', 0, 'c', 'd', 0, 0, 0, 0, 0}}}},
    {"SerialNoAtMostNineteen", [](KvlabDevice* d) { return Kvlab_WriteSerialNo(d, 20, "SN-0123456789ABCDEFG"); },
     {{11, Padded("SN-0123456789ABCDEF", 20)}}},
    {"SerialNoShort", [](KvlabDevice* d) { return Kvlab_WriteSerialNo(d, 4, "SN42"); }, {{11, Padded("SN42", 20)}}},
    {"SerialNoEmpty", [](KvlabDevice* d) { return Kvlab_WriteSerialNo(d, 0, "SN42"); }, {{11, Bytes(20, 0)}}},
};

// In the name cases, a write takes at most length bytes and at most nine, zeros included, padded
// with zeros to ten: "ab\0cdef" with length 5 sends a, b, 0, c, d. In the serial cases a write
// takes at most nineteen bytes, padded to twenty, and length 0 sends twenty zeros.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockWrite, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

// ---- round trips and the module's side ----

TEST_F(ParameterBlocks, WrittenNetworkSettingsReadBack) {
  ASSERT_EQ(Kvlab_WriteClientNetInfo(handle(), kIp, kMask, kGateway, 502, 8001), KVLAB_SUCCESS);
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x07};
  ASSERT_EQ(Kvlab_WriteClientMac(handle(), mac), KVLAB_SUCCESS);
  // The stored block shows the writes landing in the same layout the reads parse: ip, mask, MAC,
  // gateway, then the two ports high byte first.
  EXPECT_EQ(module_.State().ReadBlock(0), (Bytes{192, 168, 2, 50, 255, 255, 0, 0, 0x02, 0, 0, 0, 0, 0x07, 192, 168, 2, 1, 0x01, 0xF6, 0x1F, 0x41}));
  int ip[4], mask[4], gateway[4], macRead[6], cmdPort = 0, dataPort = 0;
  ASSERT_EQ(Kvlab_ReadClientNetInfo(handle(), ip, mask, gateway, &cmdPort, &dataPort, macRead), KVLAB_SUCCESS);
  EXPECT_EQ(std::vector<int>(ip, ip + 4), std::vector<int>(kIp, kIp + 4));
  EXPECT_EQ(cmdPort, 502);
  EXPECT_EQ(dataPort, 8001);
  // Only the last MAC byte is checked, and it reads back as the 7 that was written.
  EXPECT_EQ(macRead[5], 7);
}

TEST_F(ParameterBlocks, SerialLineSettingsReadBack) {
  ASSERT_EQ(Kvlab_WriteClientRtuParam(handle(), 1, 9600, 0, 1), KVLAB_SUCCESS);
  uint8_t slave = 0, parity = 9, stop = 0;
  uint32_t baud = 0;
  ASSERT_EQ(Kvlab_ReadClientRtuParam(handle(), &slave, &baud, &parity, &stop), KVLAB_SUCCESS);
  EXPECT_EQ(slave, 1);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(stop, 1);
}

TEST_F(ParameterBlocks, WatchdogReadsBackWhatWasSet) {
  // A byte swap on only one side of the round trip would read 0xFF00 back as 0x00FF, or the other
  // way round.
  for (const uint16_t value : std::vector<uint16_t>{0x0102, 0xFF00, 0x00FF, 30000}) {
    ASSERT_EQ(Kvlab_WtdSet(handle(), value), KVLAB_SUCCESS);
    uint16_t read = 0;
    ASSERT_EQ(Kvlab_WtdGet(handle(), &read), KVLAB_SUCCESS);
    EXPECT_EQ(read, value);
  }
}

TEST_F(ParameterBlocks, DaqSetMakesThePresentOutputsThePowerOnStates) {
  uint8_t outputs[40] = {};
  outputs[0] = outputs[9] = outputs[31] = outputs[39] = 1;
  ASSERT_EQ(Kvlab_DoWriteOnce(handle(), 0, 40, outputs), KVLAB_SUCCESS);
  ASSERT_EQ(Kvlab_WriteClientDaqSet(handle()), KVLAB_SUCCESS);
  // The present outputs become the power-on block, eight channels per byte, lowest bit first.
  // Channel 0 is 0x01 in byte 0, channel 9 is 0x02 in byte 1, and channels 31 and 39 are 0x80 in
  // bytes 3 and 4.
  EXPECT_EQ(module_.State().ReadBlock(0x25), (Bytes{0x01, 0x02, 0x00, 0x80, 0x80, 0x00}));
  uint8_t states[40];
  ASSERT_EQ(Kvlab_ReadClientDoInit(handle(), 40, states), KVLAB_SUCCESS);
  // Reading the states back through kvlab gives the same 40 states that were written to the
  // outputs.
  EXPECT_EQ(Bytes(states, states + 40), Bytes(outputs, outputs + 40));
}

TEST_F(ParameterBlocks, FailedGatewayWriteIsTheResultAfterAllFiveWrites) {
  rx4070sim::ModbusFault fault;
  fault.kind = rx4070sim::ModbusFaultKind::Exception;
  // Only the function-16 write at the gateway address fails; the other writes get normal replies.
  fault.function = 16;
  fault.address = rx4070sim::kWriteGateway;
  fault.exceptionCode = rx4070sim::kExceptionIllegalAddress;
  module_.Faults().AddModbusFault(fault);
  // The result is the gateway write's code, although that failure was the third of five writes and
  // the last two still went out.
  EXPECT_EQ(Kvlab_WriteClientNetInfo(handle(), kIp, kMask, kGateway, 502, 8001), KVLAB_E_ILLEGAL_DATA_ADDRESS);
  std::vector<int> addresses;
  for (const Event& request : Requests()) addresses.push_back(request.address);
  EXPECT_EQ(addresses, (std::vector<int>{0, 2, 7, 9, 4}));
  // The blocks before and after the failure are stored on the module, the gateway is not.
  const Bytes block = module_.State().ReadBlock(0);
  // Block bytes 14–17 keep the module's earlier gateway, while bytes 20–21 hold the data port
  // written after the failure.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{192, 168, 2, 50}));
  EXPECT_EQ(Bytes(block.begin() + 14, block.begin() + 18), (Bytes{192, 168, 1, 1}));
  EXPECT_EQ(Bytes(block.begin() + 20, block.end()), (Bytes{0x1F, 0x41}));
}

TEST_F(ParameterBlocks, FailedReadWritesNoOutput) {
  rx4070sim::ModbusFault fault;
  fault.kind = rx4070sim::ModbusFaultKind::Exception;
  fault.function = 3;
  fault.exceptionCode = rx4070sim::kExceptionIllegalValue;
  // kForever keeps the fault for every function-3 request, so each read below fails.
  fault.count = rx4070sim::kForever;
  module_.Faults().AddModbusFault(fault);
  // These sentinels must all stay as they were after a failed read.
  int ip[4] = {-7, -7, -7, -7}, mask[4], gateway[4], mac[6], cmdPort = -7, dataPort = -7;
  EXPECT_EQ(Kvlab_ReadClientNetInfo(handle(), ip, mask, gateway, &cmdPort, &dataPort, mac), KVLAB_E_ILLEGAL_DATA_VALUE);
  EXPECT_EQ(ip[0], -7);
  EXPECT_EQ(cmdPort, -7);
  // The same buffer serves three failing reads, and its first byte must still be 0x7F after all of
  // them.
  char text[22];
  std::memset(text, 0x7F, sizeof text);
  EXPECT_EQ(Kvlab_GetSerialNo(handle(), text), KVLAB_E_ILLEGAL_DATA_VALUE);
  EXPECT_EQ(Kvlab_GetDeviceName(handle(), text), KVLAB_E_ILLEGAL_DATA_VALUE);
  EXPECT_EQ(Kvlab_ReadClientPruductName(handle(), text), KVLAB_E_ILLEGAL_DATA_VALUE);
  EXPECT_EQ(text[0], 0x7F);
  uint16_t watchdog = 77;
  EXPECT_EQ(Kvlab_WtdGet(handle(), &watchdog), KVLAB_E_ILLEGAL_DATA_VALUE);
  EXPECT_EQ(watchdog, 77);
}

// Every pointer is checked before any request, also those kvlab passes on unchecked.
TEST_F(ParameterBlocks, NullPointersSendNothing) {
  // Each call goes to the device interface that the handle also is, with one null pointer among
  // its arguments.
  KvDeviceI* device = handle();
  int a[6];
  uint8_t b[8];
  const std::vector<std::pair<const char*, std::function<KvError()>>> calls = {
      {"NetInfo ip", [&] { return device->ReadClientNetInfo(nullptr, a, a, a, a, a); }},
      {"NetInfo mac", [&] { return device->ReadClientNetInfo(a, a, a, a, a, nullptr); }},
      {"NetInfo dataPort", [&] { return device->ReadClientNetInfo(a, a, a, a, nullptr, a); }},
      {"WriteNetInfo gateway", [&] { return device->WriteClientNetInfo(a, a, nullptr, 502, 8001); }},
      {"WriteMac", [&] { return device->WriteClientMac(nullptr); }},
      {"Dns", [&] { return device->ReadClientNetDNS(nullptr); }},
      {"Dhcp", [&] { return device->ReadClientDhcpTimeS(nullptr); }},
      {"SoftVersion", [&] { return device->ReadClientSoftVersion(nullptr); }},
      {"ProductName", [&] { return device->ReadClientPruductName(nullptr); }},
      {"RtuParam baud", [&] { return device->ReadClientRtuParam(b, nullptr, b, b); }},
      {"WtdGet", [&] { return device->WtdGet(nullptr); }},
      {"ChRange count", [&] { return device->ReadClientDoChRange(a, nullptr); }},
      {"DoInit", [&] { return device->ReadClientDoInit(8, nullptr); }},
      {"DeviceName", [&] { return device->GetDeviceName(nullptr); }},
      {"WriteDeviceName", [&] { return device->WriteDeviceName(3, nullptr); }},
      {"SerialNo", [&] { return device->GetSerialNo(nullptr); }},
      {"WriteSerialNo", [&] { return device->WriteSerialNo(3, nullptr); }},
      {"DiReadOnce", [&] { return device->DiReadOnce(0, 40, nullptr); }},
      {"DoWriteOnce", [&] { return device->DoWriteOnce(0, 40, nullptr); }},
  };
  // Every call must answer KVLAB_E_INVALID_ARGUMENT, and the log must show no request at all.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), KVLAB_E_INVALID_ARGUMENT) << name;
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
