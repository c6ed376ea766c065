/*
 * Keeps a simulated module's settings as byte blocks keyed by Modbus read address, its per-channel
 * output, input and follow flags, and the text helpers for MAC and IPv4 values. The constructor
 * fills every read block from the config, and blocks_ is only ever rewritten in place after that.
 * Register reads come straight out of those blocks, and register writes go through the write table
 * into a read block at an offset, so a setting written at one address is read back at another.
 * Each accessor that touches blocks_ or the channel arrays takes lock_. The two address tables are
 * constant, so lookups in them happen before the lock is taken.
 */
#include "rx4070sim/module_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rx4070sim {
namespace {

// Length is in bytes, so a block holds length / 2 registers; for example, the net-info block of 22
// bytes holds 11.
struct ReadBlockInfo {
  int address;
  int length;
};

constexpr ReadBlockInfo kReadBlocks[] = {
    {kReadNetInfo, 22}, {kReadSoftVersion, 18}, {kReadProductName, 8}, {kReadDhcpTime, 2},
    {kReadDns, 4},      {kReadRtuParam, 8},     {kReadSerialNo, 20},    {kReadDeviceName, 10},
    {kReadDoChRange, 2}, {kReadDoInit, 6},      {kReadWatchdog, 2},
};

// A write block lands in a read block at an offset: the module keeps one copy of each setting,
// and the two maps are two views of it.
struct WriteBlockInfo {
  int address;
  int length;
  // Any other value is a key of blocks_, and offset + length must stay within that block's size.
  int readAddress;  // -1: handled by its own rule
  int offset;
};

constexpr WriteBlockInfo kWriteBlocks[] = {
    {kWriteIp, 4, kReadNetInfo, kNetIpOffset},
    {kWriteMask, 4, kReadNetInfo, kNetMaskOffset},
    {kWriteMac, 6, kReadNetInfo, kNetMacOffset},
    {kWriteDataPort, 2, kReadNetInfo, kNetDataPortOffset},
    {kWriteDhcpTime, 2, kReadDhcpTime, 0},
    {kWriteGateway, 4, kReadNetInfo, kNetGatewayOffset},
    {kWriteCmdPort, 2, kReadNetInfo, kNetCmdPortOffset},
    {kWriteRtuParam, 8, kReadRtuParam, 0},
    {kWriteSerialNo, 20, kReadSerialNo, 0},
    {kWriteDeviceName, 10, kReadDeviceName, 0},
    {kWriteDaqSet, 2, -1, 0},
    {kWriteDiChRange, 2, kReadDoChRange, 0},
    {kWriteWatchdog, 2, kReadWatchdog, 0},
};

const ReadBlockInfo* FindRead(int address) {
  for (const auto& block : kReadBlocks) {
    if (block.address == address) return &block;
  }
  return nullptr;
}

const WriteBlockInfo* FindWrite(int address) {
  for (const auto& block : kWriteBlocks) {
    if (block.address == address) return &block;
  }
  return nullptr;
}

// Zero-padded, or cut short when the text is longer; a text that fills the whole length has no
// terminating zero. For example, "AB" with length 4 gives 'A' 'B' 0 0.
Bytes TextBlock(const std::string& text, size_t length) {
  Bytes block(length, 0);
  std::memcpy(block.data(), text.data(), std::min(text.size(), length));
  return block;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes exactly 17 characters, two hex digits per octet, with ':' or '-' between octets (the two
// may be mixed). The parse goes into a local array, so mac stays untouched on failure.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
  if (text.size() != 17) return false;
  std::array<uint8_t, 6> parsed{};
  for (size_t i = 0; i < 6; ++i) {
    const int high = HexDigit(text[3 * i]);
    const int low = HexDigit(text[3 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The last pair has no separator after it, and its length is already fixed by the size check.
    if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return false;
    parsed[i] = static_cast<uint8_t>(high * 16 + low);
  }
  mac = parsed;
  return true;
}

bool ParseIpv4(const std::string& text, std::array<uint8_t, 4>& ip) {
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4) {
    return false;
  }
  for (unsigned part : parts) {
    if (part > 255) return false;
  }
  // ip is written only after all four parts pass the range check.
  for (size_t i = 0; i < 4; ++i) ip[i] = static_cast<uint8_t>(parts[i]);
  return true;
}

std::string MacText(const std::array<uint8_t, 6>& mac) {
  // Seventeen characters plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

std::string Ipv4Text(const uint8_t* octets) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
  return text;
}

ModuleState::ModuleState(const ModuleConfig& config)
    : loopback_(config.loopback), slaveId_(config.slaveId) {
  Bytes net(22, 0);
  std::copy(config.ip.begin(), config.ip.end(), net.begin() + kNetIpOffset);
  std::copy(config.mask.begin(), config.mask.end(), net.begin() + kNetMaskOffset);
  std::copy(config.mac.begin(), config.mac.end(), net.begin() + kNetMacOffset);
  std::copy(config.gateway.begin(), config.gateway.end(), net.begin() + kNetGatewayOffset);
  // Ports are stored high byte first, so cmdPort 502 (0x01F6) becomes bytes 01 F6. That matches
  // the big-endian register order used in ReadRegisters.
  net[kNetCmdPortOffset] = static_cast<uint8_t>(config.cmdPort >> 8);
  net[kNetCmdPortOffset + 1] = static_cast<uint8_t>(config.cmdPort);
  net[kNetDataPortOffset] = static_cast<uint8_t>(config.dataPort >> 8);
  net[kNetDataPortOffset + 1] = static_cast<uint8_t>(config.dataPort);
  blocks_[kReadNetInfo] = net;
  blocks_[kReadSoftVersion] = TextBlock(config.softVersion, 18);
  blocks_[kReadProductName] = TextBlock(config.productName, 8);
  blocks_[kReadDhcpTime] = {0, config.dhcpTime};
  blocks_[kReadDns] = Bytes(config.dns.begin(), config.dns.end());
  // The baud rate is stored low byte first, unlike the ports. For example, 9600 (0x2580) becomes
  // 80 25 00 00, which a register read returns as 0x8025, 0x0000.
  blocks_[kReadRtuParam] = {static_cast<uint8_t>(config.slaveId), 8, config.parity,
                            config.stopBits, static_cast<uint8_t>(config.baud),
                            static_cast<uint8_t>(config.baud >> 8),
                            static_cast<uint8_t>(config.baud >> 16),
                            static_cast<uint8_t>(config.baud >> 24)};
  blocks_[kReadSerialNo] = TextBlock(config.serialNo, 20);
  blocks_[kReadDeviceName] = TextBlock(config.deviceName, 10);
  // The channel range holds the first and the last channel index.
  blocks_[kReadDoChRange] = {0, kChannelCount - 1};
  blocks_[kReadDoInit] = Bytes(6, 0);
  blocks_[kReadWatchdog] = {0, 0};
}

// Returns 0 for an address that is not in the table.
int ModuleState::ReadBlockLength(int address) {
  const ReadBlockInfo* block = FindRead(address);
  return block ? block->length : 0;
}

int ModuleState::WriteBlockLength(int address) {
  const WriteBlockInfo* block = FindWrite(address);
  return block ? block->length : 0;
}

// Reads only from the start of a block, so the address must be exactly a block address. count may
// be anything from 1 up to the block's register count: net info allows 1 to 11, and 12 gives
// kExceptionIllegalValue.
int ModuleState::ReadRegisters(int address, int count, std::vector<uint16_t>& registers) const {
  const ReadBlockInfo* block = FindRead(address);
  if (!block) return kExceptionIllegalAddress;
  if (count < 1 || count * 2 > block->length) return kExceptionIllegalValue;
  std::lock_guard<std::mutex> hold(lock_);
  const Bytes& bytes = blocks_.at(address);
  registers.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < registers.size(); ++i) {
    // Each register is two bytes, high byte first.
    registers[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return 0;
}

// Fewer registers than the block holds is accepted and changes only the leading bytes. For
// example, one register written to kWriteIp replaces the first two octets of the address and keeps
// the last two.
int ModuleState::WriteRegisters(int address, const std::vector<uint16_t>& registers) {
  const WriteBlockInfo* block = FindWrite(address);
  if (!block) return kExceptionIllegalAddress;
  if (registers.empty() || registers.size() * 2 > static_cast<size_t>(block->length)) {
    return kExceptionIllegalValue;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // This block stores nothing of its own: the register values are ignored and only their count is
  // checked.
  if (block->readAddress < 0) {
    // Block 0x20: the present output states become the power-on states.
    Bytes& init = BlockLocked(kReadDoInit);
    std::fill(init.begin(), init.end(), 0);
    for (int i = 0; i < kChannelCount; ++i) {
      // Channel i sets bit i % 8 of byte i / 8, so channel 9 is bit 1 of the second byte.
      if (outputs_[i]) init[i / 8] = static_cast<uint8_t>(init[i / 8] | 1u << (i % 8));
    }
    return 0;
  }
  Bytes& target = BlockLocked(block->readAddress);
  for (size_t i = 0; i < registers.size(); ++i) {
    target[block->offset + 2 * i] = static_cast<uint8_t>(registers[i] >> 8);
    target[block->offset + 2 * i + 1] = static_cast<uint8_t>(registers[i]);
  }
  return 0;
}

Bytes ModuleState::ReadBlock(int address) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = blocks_.find(address);
  return found == blocks_.end() ? Bytes() : found->second;
}

// Overwrites the whole block: a shorter input leaves the rest zero, a longer one is cut to the
// block's size, and an unknown address is ignored.
void ModuleState::SetReadBlock(int address, const Bytes& bytes) {
  const ReadBlockInfo* block = FindRead(address);
  if (!block) return;
  std::lock_guard<std::mutex> hold(lock_);
  Bytes& target = BlockLocked(address);
  std::fill(target.begin(), target.end(), 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
}

// In loopback each input is derived from its output. An input equals its output when follows_ is
// set and is the inverse when it is not; for example, output 1 with follows false reads as input
// 0.
std::array<uint8_t, kChannelCount> ModuleState::Inputs() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!loopback_) return inputs_;
  std::array<uint8_t, kChannelCount> wired{};
  for (size_t i = 0; i < wired.size(); ++i) wired[i] = (outputs_[i] != 0) == follows_[i] ? 1 : 0;
  return wired;
}

std::array<uint8_t, kChannelCount> ModuleState::Outputs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outputs_;
}

void ModuleState::SetInput(int channel, bool on) {
  if (channel < 0 || channel >= kChannelCount) return;
  std::lock_guard<std::mutex> hold(lock_);
  inputs_[channel] = on ? 1 : 0;
}

void ModuleState::SetInputs(const std::array<uint8_t, kChannelCount>& states) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < states.size(); ++i) inputs_[i] = states[i] ? 1 : 0;
}

void ModuleState::SetOutputs(const std::array<uint8_t, kChannelCount>& states) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < states.size(); ++i) outputs_[i] = states[i] ? 1 : 0;
}

// Refuses the whole write, changing nothing, when any channel in start .. start + size - 1 is out
// of range.
bool ModuleState::WriteOutputs(int start, const std::vector<uint8_t>& states) {
  if (start < 0 || start + static_cast<int>(states.size()) > kChannelCount) return false;
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < states.size(); ++i) outputs_[start + i] = states[i] ? 1 : 0;
  return true;
}

void ModuleState::SetLoopback(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  loopback_ = on;
}

void ModuleState::SetInputFollowsOutput(int channel, bool follows) {
  if (channel < 0 || channel >= kChannelCount) return;
  std::lock_guard<std::mutex> hold(lock_);
  follows_[static_cast<size_t>(channel)] = follows;
}

bool ModuleState::Loopback() const {
  std::lock_guard<std::mutex> hold(lock_);
  return loopback_;
}

std::array<uint8_t, 6> ModuleState::Mac() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::array<uint8_t, 6> mac{};
  const Bytes& net = blocks_.at(kReadNetInfo);
  std::copy_n(net.begin() + kNetMacOffset, 6, mac.begin());
  return mac;
}

std::string ModuleState::IpText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return Ipv4Text(blocks_.at(kReadNetInfo).data() + kNetIpOffset);
}

std::string ModuleState::MaskText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return Ipv4Text(blocks_.at(kReadNetInfo).data() + kNetMaskOffset);
}

std::string ModuleState::GatewayText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return Ipv4Text(blocks_.at(kReadNetInfo).data() + kNetGatewayOffset);
}

int ModuleState::CmdPort() const {
  std::lock_guard<std::mutex> hold(lock_);
  const Bytes& net = blocks_.at(kReadNetInfo);
  return net[kNetCmdPortOffset] << 8 | net[kNetCmdPortOffset + 1];
}

int ModuleState::DataPort() const {
  std::lock_guard<std::mutex> hold(lock_);
  const Bytes& net = blocks_.at(kReadNetInfo);
  return net[kNetDataPortOffset] << 8 | net[kNetDataPortOffset + 1];
}

void ModuleState::SetIp(const std::array<uint8_t, 4>& ip) {
  std::lock_guard<std::mutex> hold(lock_);
  std::copy(ip.begin(), ip.end(), BlockLocked(kReadNetInfo).begin() + kNetIpOffset);
}

void ModuleState::SetCmdPort(int port) {
  std::lock_guard<std::mutex> hold(lock_);
  Bytes& net = BlockLocked(kReadNetInfo);
  net[kNetCmdPortOffset] = static_cast<uint8_t>(port >> 8);
  net[kNetCmdPortOffset + 1] = static_cast<uint8_t>(port);
}

std::string ModuleState::ProductName() const {
  std::lock_guard<std::mutex> hold(lock_);
  const Bytes& name = blocks_.at(kReadProductName);
  // The name ends at the first zero byte, or at the block's end when there is none.
  return std::string(name.begin(), std::find(name.begin(), name.end(), 0));
}

int ModuleState::SlaveId() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slaveId_;
}

}  // namespace rx4070sim
