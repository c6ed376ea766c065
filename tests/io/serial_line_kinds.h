#pragma once
// The kinds of serial line users have, for tests that must work on every one of them: a line
// that keeps the time of a wire at its setting, one that keeps no time at all (a software slave
// on a pseudo-terminal pair, a USB device that ignores the rate), and one whose wire runs
// faster than its setting (a tunnel or device server whose far line is faster).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "rx4070sim/rtu_line.h"
#include "rx4070sim/sim_module.h"

namespace iotest {

struct LineKind {
  const char* name;
  int baud;          // the port's setting
  bool noWireTime;   // answers come at once
  int wireBaud;      // when not zero, the rate the bytes really travel at
  std::chrono::milliseconds thinking{0};  // how long each module works on a request
};

inline void PrintTo(const LineKind& kind, std::ostream* out) { *out << kind.name; }

// Slave ids 1 and 2 on one line of that kind; every input i of module s reads (i + s) % 3 == 0,
// so that a read tells which module answered.
class KindOfLine {
 public:
  explicit KindOfLine(const LineKind& kind)
      : kind_(kind), one_(WithSlave(1)), two_(WithSlave(2)), line_(Options(kind)) {
    for (int slave : {1, 2}) {
      std::array<uint8_t, rx4070sim::kChannelCount> inputs{};
      for (int i = 0; i < rx4070sim::kChannelCount; ++i) inputs[static_cast<size_t>(i)] = (i + slave) % 3 == 0;
      Module(slave).State().SetInputs(inputs);
    }
    line_.AddModule(one_);
    line_.AddModule(two_);
    started_ = line_.Start(&error_);
  }
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  rx4070sim::SimModule& Module(int slave) { return slave == 1 ? one_ : two_; }
  rx4070sim::RtuLine& line() { return line_; }
  // "RX4070,<slave>,<line>,<baud>,N,1"
  std::string DeviceText(int slave) const {
    return "RX4070," + std::to_string(slave) + "," + line_.DevicePath() + "," + std::to_string(kind_.baud) + ",N,1";
  }

 private:
  static rx4070sim::ModuleConfig WithSlave(int slave) {
    rx4070sim::ModuleConfig config;
    config.slaveId = slave;
    return config;
  }
  static rx4070sim::RtuOptions Options(const LineKind& kind) {
    rx4070sim::RtuOptions options{"", kind.baud, 'N', 1, kind.thinking};
    options.noWireTime = kind.noWireTime;
    options.wireBaud = kind.wireBaud;
    return options;
  }
  LineKind kind_;
  rx4070sim::SimModule one_;
  rx4070sim::SimModule two_;
  rx4070sim::RtuLine line_;
  bool started_ = false;
  std::string error_;
};

// Paced at the setting, unpaced, faster than the setting.
inline const LineKind kEveryKindOfLine[] = {
    {"PacedAt19200", 19200, false, 0},
    {"KeepsNoTime", 9600, true, 0},
    {"SetTo9600RunsAt115200", 9600, false, 115200},
};

}  // namespace iotest
