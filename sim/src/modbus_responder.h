#pragma once
// Answers one Modbus request for a module with libmodbus's server calls, applying the module's
// faults. The reply frame is captured instead of sent, so that the caller can send it now, late,
// damaged or not at all.
#include <modbus/modbus.h>

#include <chrono>
#include <string>
#include <vector>

#include "rx4070sim/sim_module.h"

namespace rx4070sim {

struct ModbusAnswer {
  Bytes frame;  // the whole reply as it goes on the wire; empty: send nothing
  std::chrono::milliseconds delay{0};
  bool losesRequestsWhileLate = false;  // serial line: requests meanwhile go unanswered
  bool held = false;                    // serial line: late until the test releases it
  bool dropConnection = false;
  // Serial line: frames that follow this one, each the gap after the one before: copies of the
  // answer, or (frame then being a damaged copy) the good answer.
  std::vector<Bytes> following;
  std::chrono::milliseconds followingGap{0};
};

class ModbusResponder {
 public:
  ModbusResponder();
  ~ModbusResponder();
  ModbusResponder(const ModbusResponder&) = delete;
  ModbusResponder& operator=(const ModbusResponder&) = delete;

  bool Ready() const { return capture_[0] >= 0; }
  // request: a whole frame of length bytes as ctx received it (header included).
  ModbusAnswer Answer(modbus_t* ctx, const uint8_t* request, int length, SimModule& module,
                      Transport transport, const std::string& peer);

 private:
  template <typename Reply>
  Bytes Capture(modbus_t* ctx, Reply reply);

  int capture_[2] = {-1, -1};  // libmodbus writes into [0], the frame is read from [1]
};

}  // namespace rx4070sim
