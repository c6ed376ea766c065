#pragma once
// The inside of one simulated RX4070: its parameter blocks, 40 inputs and 40 outputs.
// Thread-safe: the server threads and the tests use it at the same time.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rx4070sim/constants.h"

namespace rx4070sim {

using Bytes = std::vector<uint8_t>;

// How a module starts. The defaults are those of a module fresh from the factory.
struct ModuleConfig {
  std::array<uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::array<uint8_t, 4> ip{192, 168, 1, 126};
  std::array<uint8_t, 4> mask{255, 255, 255, 0};
  std::array<uint8_t, 4> gateway{192, 168, 1, 1};
  std::array<uint8_t, 4> dns{192, 168, 1, 1};
  int cmdPort = kDefaultPort;
  int dataPort = kDefaultDataPort;
  int slaveId = kDefaultSlaveId;
  uint32_t baud = 9600;
  uint8_t parity = 0;
  uint8_t stopBits = 1;
  uint8_t dhcpTime = 10;
  std::string softVersion = "RX4070 V1.00";
  std::string productName = "RX4070";
  std::string serialNo = "RX40700000001";
  std::string deviceName = "RX4070";
  bool loopback = false;  // input i reads the complement of output i
};

// "00:11:22:33:44:55" or "00-11-22-33-44-55" (either case); false when it is not a MAC text.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac);
bool ParseIpv4(const std::string& text, std::array<uint8_t, 4>& ip);
std::string MacText(const std::array<uint8_t, 6>& mac);  // "00:11:22:33:44:55"
std::string Ipv4Text(const uint8_t* octets);

class ModuleState {
 public:
  explicit ModuleState(const ModuleConfig& config = ModuleConfig());

  // Function 3: the block at address, cut to count registers. An exception code (nonzero) when
  // there is no such block or it is shorter than count registers.
  int ReadRegisters(int address, int count, std::vector<uint16_t>& registers) const;
  // Function 16: stores count registers into the block written at address. An exception code
  // when there is no such block or it is shorter than count registers; nothing changes then.
  int WriteRegisters(int address, const std::vector<uint16_t>& registers);

  // Tests set and inspect blocks as bytes, in the read layout.
  Bytes ReadBlock(int address) const;  // empty when there is no block
  void SetReadBlock(int address, const Bytes& bytes);
  static int ReadBlockLength(int address);   // 0 when none
  static int WriteBlockLength(int address);  // 0 when none

  std::array<uint8_t, kChannelCount> Inputs() const;
  std::array<uint8_t, kChannelCount> Outputs() const;
  // Direct input setting; with loop-back wiring the inputs follow the outputs instead.
  void SetInput(int channel, bool on);
  void SetInputs(const std::array<uint8_t, kChannelCount>& states);
  void SetOutputs(const std::array<uint8_t, kChannelCount>& states);
  // Function 15: outputs start.. set from one byte per output; false when out of range.
  bool WriteOutputs(int start, const std::vector<uint8_t>& states);
  void SetLoopback(bool on);
  bool Loopback() const;
  // A wiring fault of the loop-back harness: this input reads its output as it is instead of
  // its complement.
  void SetInputFollowsOutput(int channel, bool follows);

  // Block 0 pieces that the command channel and the search reply use.
  std::array<uint8_t, 6> Mac() const;
  std::string IpText() const;
  std::string MaskText() const;
  std::string GatewayText() const;
  int CmdPort() const;
  int DataPort() const;
  void SetIp(const std::array<uint8_t, 4>& ip);
  void SetCmdPort(int port);
  std::string ProductName() const;
  int SlaveId() const;  // the id the module answers on a serial line (fixed at start)

 private:
  Bytes& BlockLocked(int address) { return blocks_[address]; }

  mutable std::mutex lock_;
  std::map<int, Bytes> blocks_;  // read layout, by read address
  std::array<uint8_t, kChannelCount> inputs_{};
  std::array<uint8_t, kChannelCount> outputs_{};
  bool loopback_ = false;
  std::array<bool, kChannelCount> follows_{};
  int slaveId_ = kDefaultSlaveId;
};

}  // namespace rx4070sim
