#pragma once
// The module's parameter blocks: the register address that selects a block, with the block's
// length in bytes. An address can select different blocks for reading (function 3) and for
// writing (function 16): address 2 reads the product name and writes the subnet mask.
#include <cstddef>

namespace rx4070 {

struct Block {
  int address;
  size_t length;
};

// Read with function 3.
inline constexpr Block kReadNetInfo{0, 22};
inline constexpr Block kReadSoftVersion{1, 18};  // the text, with no terminator of its own
inline constexpr Block kReadProductName{2, 8};
inline constexpr Block kReadDhcpTime{5, 2};      // byte 1
inline constexpr Block kReadDns{8, 4};
inline constexpr Block kReadRtuParam{10, 8};
inline constexpr Block kReadSerialNo{11, 20};
inline constexpr Block kReadDeviceName{12, 10};
inline constexpr Block kReadDoChRange{0x21, 2};  // first channel, last channel
inline constexpr Block kReadDoInit{0x25, 6};     // power-on states, output i = bit i%8 of byte i/8
inline constexpr Block kReadWatchdog{0xB4, 2};

// Written with function 16.
inline constexpr Block kWriteIp{0, 4};
inline constexpr Block kWriteMask{2, 4};
inline constexpr Block kWriteMac{3, 6};
inline constexpr Block kWriteDataPort{4, 2};     // high byte first
inline constexpr Block kWriteDhcpTime{5, 2};     // {0, time}
inline constexpr Block kWriteGateway{7, 4};
inline constexpr Block kWriteCmdPort{9, 2};      // high byte first
inline constexpr Block kWriteRtuParam{10, 8};
inline constexpr Block kWriteSerialNo{11, 20};   // at most 19 characters, rest zero
inline constexpr Block kWriteDeviceName{12, 10}; // at most 9 characters, rest zero
inline constexpr Block kWriteDaqSet{0x20, 2};    // present outputs become the power-on states
inline constexpr Block kWriteDiChRange{0x21, 2}; // first channel, last channel
inline constexpr Block kWriteWatchdog{0xB4, 2};

// Byte offsets inside the network block: addresses one byte per octet, first octet first; the
// ports as register values, high byte first.
inline constexpr size_t kNetIp = 0;
inline constexpr size_t kNetMask = 4;
inline constexpr size_t kNetMac = 8;
inline constexpr size_t kNetGateway = 14;
inline constexpr size_t kNetCmdPort = 18;
inline constexpr size_t kNetDataPort = 20;

// Inside the serial-line block: the baud rate is stored lowest byte first from kRtuBaud, unlike
// every register value.
inline constexpr size_t kRtuSlaveId = 0;
inline constexpr size_t kRtuDataBits = 1;
inline constexpr size_t kRtuParity = 2;
inline constexpr size_t kRtuStopBits = 3;
inline constexpr size_t kRtuBaud = 4;
inline constexpr unsigned char kRtuDataBitsValue = 8;

inline constexpr size_t kIpv4Length = 4;
inline constexpr size_t kMacLength = 6;

}  // namespace rx4070
