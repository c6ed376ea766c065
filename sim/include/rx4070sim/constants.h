#pragma once
// What the simulated RX4070 module and its tests agree on: ports, commands, replies, the
// parameter block map and the names of the fault switches. Both sides include this header, so a
// change here moves both ends of the wire together.
#include <cstdint>

namespace rx4070sim {

// Network defaults.
constexpr const char* kDefaultAddress = "127.0.0.1";
constexpr int kDefaultPort = 502;          // Modbus TCP and the UDP command channel
constexpr int kDefaultSearchPort = 8002;   // the search responder
constexpr int kDefaultDataPort = 8001;
constexpr const char* kDefaultForeignSource = "127.0.0.2";  // sender of foreign replies

// UDP command channel.
constexpr const char* kCmdClose = "CLOSECMD";
constexpr const char* kCmdTcpStatus = "GETTCPSTATUS";
constexpr const char* kCmdReset = "RESET";
constexpr int kTcpStatusReady = 20;        // listening: a Modbus TCP connection may be opened
constexpr int kTcpStatusConnected = 23;    // a session is open (single-session mode only)
// Replies: "CLOSECMD,OK\r\n", "GETTCPSTATUS,<status>\r\n", "RESET,OK\r\n"; an unknown command
// gets "ERROR,<command>\r\n".
constexpr const char* kReplyOk = "OK";
constexpr const char* kReplyError = "ERROR";
constexpr int kMaxCommandDatagram = 1024;

// Device search.
constexpr const char* kSearchMagic = "KVPX";
constexpr int kSearchMagicLength = 4;
constexpr int kSearchReplyMinLength = 40;

// Modbus.
constexpr int kDefaultSlaveId = 1;
constexpr int kChannelCount = 40;          // 40 discrete inputs, 40 coils, addresses 0..39

// Parameter block addresses (Modbus holding-register address = block selector).
// Read with function 3:
constexpr int kReadNetInfo = 0;        // 22 bytes
constexpr int kReadSoftVersion = 1;    // 18 bytes
constexpr int kReadProductName = 2;    // 8 bytes
constexpr int kReadDhcpTime = 5;       // 2 bytes
constexpr int kReadDns = 8;            // 4 bytes
constexpr int kReadRtuParam = 10;      // 8 bytes
constexpr int kReadSerialNo = 11;      // 20 bytes
constexpr int kReadDeviceName = 12;    // 10 bytes
constexpr int kReadDoChRange = 0x21;   // 2 bytes
constexpr int kReadDoInit = 0x25;      // 6 bytes
constexpr int kReadWatchdog = 0xB4;    // 2 bytes
// Written with function 16:
constexpr int kWriteIp = 0;            // 4 bytes
constexpr int kWriteMask = 2;          // 4 bytes
constexpr int kWriteMac = 3;           // 6 bytes
constexpr int kWriteDataPort = 4;      // 2 bytes, high byte first
constexpr int kWriteDhcpTime = 5;      // 2 bytes
constexpr int kWriteGateway = 7;       // 4 bytes
constexpr int kWriteCmdPort = 9;       // 2 bytes, high byte first
constexpr int kWriteRtuParam = 10;     // 8 bytes
constexpr int kWriteSerialNo = 11;     // 20 bytes
constexpr int kWriteDeviceName = 12;   // 10 bytes
constexpr int kWriteDaqSet = 0x20;     // 2 bytes: present outputs become the power-on states
constexpr int kWriteDiChRange = 0x21;  // 2 bytes
constexpr int kWriteWatchdog = 0xB4;   // 2 bytes

// Byte offsets inside the network block (read address 0).
constexpr int kNetIpOffset = 0;
constexpr int kNetMaskOffset = 4;
constexpr int kNetMacOffset = 8;
constexpr int kNetGatewayOffset = 14;
constexpr int kNetCmdPortOffset = 18;
constexpr int kNetDataPortOffset = 20;

// Modbus exception codes the module answers with.
constexpr int kExceptionIllegalFunction = 1;
constexpr int kExceptionIllegalAddress = 2;   // no block at that address
constexpr int kExceptionIllegalValue = 3;     // more registers than the block holds

// Fault switches (see FaultPlan).
enum class CommandFaultKind {
  Silent,           // no reply at all
  Error,            // "ERROR"
  ErrorWithDetail,  // "ERROR,<command>\r\n"
  Raw,              // the given bytes as the reply (any length, zero bytes allowed)
  ForeignThenReply, // the given bytes from another source address, then the normal reply
  ForeignOnly,      // the given bytes from another source address, nothing from the module
};

enum class ModbusFaultKind {
  Exception,  // answer with the given exception code
  Delay,      // answer after the given time
  Drop,       // close the TCP connection instead of answering (RTU: no answer)
  Silent,     // no answer, connection kept
  Corrupt,    // TCP: wrong transaction id; RTU: bad CRC
  // Serial line only (over TCP the answer goes out once, as it stands):
  Duplicate,         // the answer, then the same answer again the given time after it (or more copies)
  DamagedCopyFirst,  // a copy with a bad CRC, then the good answer the given time after it
};

enum class SearchFaultKind {
  Silent,  // no reply
  Raw,     // the given bytes as the reply
};

constexpr int kForever = -1;  // fault count: until cleared

}  // namespace rx4070sim
