// The module's parameter blocks (network, serial line, identity texts, watchdog, output
// settings) and the conversions between their bytes and the operations' arguments. Every block
// goes through MDReadfn3 or MDWritefn16, called through the device interface so that a derived
// device's transactions apply.
#include <algorithm>
#include <cstring>
#include <vector>

#include "parameter_blocks.h"
#include "rx4070_dev.h"

using rx4070::Block;

namespace {

using Bytes = std::vector<uint8_t>;

// A zero-filled block of the map's length, read into bytes. A transaction that hands back
// another length counts as a reply of the wrong size, so that no conversion reads past it.
KvError ReadBlock(KvDeviceI& device, const Block& block, Bytes& bytes) {
  bytes.assign(block.length, 0);
  const KvError result = device.MDReadfn3(block.address, bytes);
  if (result != Success) return result;
  return bytes.size() == block.length ? Success : ReplyMismatch;
}

// The block of the map's length, from the given bytes followed by zeros.
KvError WriteBlock(KvDeviceI& device, const Block& block, const uint8_t* bytes, size_t length) {
  Bytes data(block.length, 0);
  std::copy(bytes, bytes + std::min(length, block.length), data.begin());
  return device.MDWritefn16(block.address, data);
}

KvError WriteBlock(KvDeviceI& device, const Block& block, const Bytes& bytes) {
  return WriteBlock(device, block, bytes.data(), bytes.size());
}

uint8_t Low8(int value) { return static_cast<uint8_t>(value & 0xFF); }

Bytes Low8Bytes(const int* values, size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = Low8(values[i]);
  return bytes;
}

// A register value, high byte first.
Bytes RegisterBytes(int value) { return {Low8(value >> 8), Low8(value)}; }

}  // namespace

KvError RX4070Dev::ReadClientNetInfo(int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) {
  if (ip == nullptr || mask == nullptr || gateway == nullptr || cmdPort == nullptr || dataPort == nullptr || mac == nullptr) {
    return InvalidArgument;
  }
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadNetInfo, block); result != Success) return result;
  for (size_t i = 0; i < rx4070::kIpv4Length; ++i) {
    ip[i] = block[rx4070::kNetIp + i];
    mask[i] = block[rx4070::kNetMask + i];
    gateway[i] = block[rx4070::kNetGateway + i];
  }
  for (size_t i = 0; i < rx4070::kMacLength; ++i) mac[i] = block[rx4070::kNetMac + i];
  *cmdPort = block[rx4070::kNetCmdPort] * 256 + block[rx4070::kNetCmdPort + 1];
  *dataPort = block[rx4070::kNetDataPort] * 256 + block[rx4070::kNetDataPort + 1];
  return Success;
}

// Five separate writes, all made even when one fails; the first failure is the result.
KvError RX4070Dev::WriteClientNetInfo(const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort) {
  if (ip == nullptr || mask == nullptr || gateway == nullptr) return InvalidArgument;
  const std::pair<Block, Bytes> writes[] = {
      {rx4070::kWriteIp, Low8Bytes(ip, rx4070::kIpv4Length)},
      {rx4070::kWriteMask, Low8Bytes(mask, rx4070::kIpv4Length)},
      {rx4070::kWriteGateway, Low8Bytes(gateway, rx4070::kIpv4Length)},
      {rx4070::kWriteCmdPort, RegisterBytes(cmdPort)},
      {rx4070::kWriteDataPort, RegisterBytes(dataPort)},
  };
  KvError first = Success;
  for (const auto& [block, bytes] : writes) {
    const KvError result = WriteBlock(*this, block, bytes);
    if (first == Success) first = result;
  }
  return first;
}

KvError RX4070Dev::WriteClientMac(const uint8_t* mac) {
  if (mac == nullptr) return InvalidArgument;
  return WriteBlock(*this, rx4070::kWriteMac, mac, rx4070::kMacLength);
}

KvError RX4070Dev::ReadClientNetDNS(uint8_t* dns) {
  if (dns == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadDns, block); result != Success) return result;
  std::copy(block.begin(), block.end(), dns);
  return Success;
}

KvError RX4070Dev::ReadClientDhcpTimeS(uint8_t* seconds) {
  if (seconds == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadDhcpTime, block); result != Success) return result;
  *seconds = block[1];
  return Success;
}

KvError RX4070Dev::WriteClientDhcpTimeS(uint8_t seconds) { return WriteBlock(*this, rx4070::kWriteDhcpTime, {0, seconds}); }

// All 18 bytes as they are: a version of 18 characters is not terminated.
KvError RX4070Dev::ReadClientSoftVersion(char* text) {
  if (text == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadSoftVersion, block); result != Success) return result;
  std::memcpy(text, block.data(), block.size());
  return Success;
}

KvError RX4070Dev::ReadClientPruductName(char* text) {
  if (text == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadProductName, block); result != Success) return result;
  std::memcpy(text, block.data(), block.size());
  text[block.size()] = '\0';
  return Success;
}

KvError RX4070Dev::ReadClientRtuParam(uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits) {
  if (slaveId == nullptr || baud == nullptr || parity == nullptr || stopBits == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadRtuParam, block); result != Success) return result;
  *slaveId = block[rx4070::kRtuSlaveId];
  *parity = block[rx4070::kRtuParity];
  *stopBits = block[rx4070::kRtuStopBits];
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | block[rx4070::kRtuBaud + i];
  *baud = value;
  return Success;
}

KvError RX4070Dev::WriteClientRtuParam(uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits) {
  Bytes block(rx4070::kWriteRtuParam.length, 0);
  block[rx4070::kRtuSlaveId] = slaveId;
  block[rx4070::kRtuDataBits] = rx4070::kRtuDataBitsValue;
  block[rx4070::kRtuParity] = parity;
  block[rx4070::kRtuStopBits] = stopBits;
  for (size_t i = 0; i < 4; ++i) block[rx4070::kRtuBaud + i] = static_cast<uint8_t>(baud >> (8 * i));
  return WriteBlock(*this, rx4070::kWriteRtuParam, block);
}

// The watchdog time travels low byte first, the two bytes of its register exchanged.
KvError RX4070Dev::WtdGet(uint16_t* value) {
  if (value == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadWatchdog, block); result != Success) return result;
  *value = static_cast<uint16_t>(block[1] << 8 | block[0]);
  return Success;
}

KvError RX4070Dev::WtdSet(uint16_t value) {
  return WriteBlock(*this, rx4070::kWriteWatchdog, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// A last channel below the first gives a count of 0 or less, as the module's bytes say.
KvError RX4070Dev::ReadClientDoChRange(int* first, int* count) {
  if (first == nullptr || count == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadDoChRange, block); result != Success) return result;
  *first = block[0];
  *count = block[1] - block[0] + 1;
  return Success;
}

KvError RX4070Dev::ReadClientDoInit(unsigned count, uint8_t* states) {
  if (states == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadDoInit, block); result != Success) return result;
  // Never more states than there are outputs, nor more than the block has bits.
  const size_t outputs = static_cast<size_t>(std::max(DoGetChMaxCount(), 0));
  const size_t n = std::min({static_cast<size_t>(count), outputs, block.size() * 8});
  for (size_t i = 0; i < n; ++i) states[i] = static_cast<uint8_t>(block[i / 8] >> (i % 8) & 1);
  return Success;
}

KvError RX4070Dev::WriteClientDaqSet() { return WriteBlock(*this, rx4070::kWriteDaqSet, {0, 0}); }

// At most 9 characters before the terminator; bytes after an earlier zero are copied as they are.
KvError RX4070Dev::GetDeviceName(char* text) {
  if (text == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadDeviceName, block); result != Success) return result;
  block.back() = 0;
  std::memcpy(text, block.data(), block.size());
  return Success;
}

// length bytes are taken as they are, also past an earlier terminator.
KvError RX4070Dev::WriteDeviceName(unsigned length, const char* text) {
  if (text == nullptr) return InvalidArgument;
  const size_t n = std::min<size_t>(length, rx4070::kWriteDeviceName.length - 1);
  return WriteBlock(*this, rx4070::kWriteDeviceName, reinterpret_cast<const uint8_t*>(text), n);
}

// The serial number is the run of graphic characters at the start of the block: up to 20
// characters and a terminator.
KvError RX4070Dev::GetSerialNo(char* text) {
  if (text == nullptr) return InvalidArgument;
  Bytes block;
  if (const KvError result = ReadBlock(*this, rx4070::kReadSerialNo, block); result != Success) return result;
  const auto end = std::find_if(block.begin(), block.end(), [](uint8_t c) { return c < 0x21 || c > 0x7E; });
  const size_t n = static_cast<size_t>(end - block.begin());
  std::memcpy(text, block.data(), n);
  text[n] = '\0';
  return Success;
}

KvError RX4070Dev::WriteSerialNo(unsigned length, const char* text) {
  if (text == nullptr) return InvalidArgument;
  const size_t n = std::min<size_t>(length, rx4070::kWriteSerialNo.length - 1);
  return WriteBlock(*this, rx4070::kWriteSerialNo, reinterpret_cast<const uint8_t*>(text), n);
}
