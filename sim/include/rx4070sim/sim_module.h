#pragma once
// One simulated RX4070 module: its state, the faults switched on for it and the log of what it
// received. The servers (network, serial line, search) work on a module; one module can be
// reached over several of them at once, as the real one is over Ethernet and its serial port.
#include "rx4070sim/event_log.h"
#include "rx4070sim/fault_plan.h"
#include "rx4070sim/module_state.h"

namespace rx4070sim {

class SimModule {
 public:
  explicit SimModule(const ModuleConfig& config = ModuleConfig()) : state_(config) {}
  SimModule(const SimModule&) = delete;
  SimModule& operator=(const SimModule&) = delete;

  ModuleState& State() { return state_; }
  FaultPlan& Faults() { return faults_; }
  EventLog& Log() { return log_; }

 private:
  ModuleState state_;
  FaultPlan faults_;
  EventLog log_;
};

}  // namespace rx4070sim
