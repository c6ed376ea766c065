#pragma once
// The real RX4070 plug-in, through kvlab, against simulated modules: a module served over
// Modbus TCP on a free loopback port, and a device made and connected for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define KVLAB_BUILDING_LIBRARY
#include "kvdevice/kv_device_i.h"
#include "kvlab/kvlab.h"
#include "rx4070sim/network_server.h"
#include "rx4070sim/sim_module.h"

namespace iotest {

using rx4070sim::Bytes;
using rx4070sim::Event;
using rx4070sim::EventKind;

// A device made with Kvlab_Create; disconnected (as often as it was connected) and deleted when
// it goes.
class Device {
 public:
  explicit Device(const std::string& text) { result_ = Kvlab_Create(text.c_str(), &handle_); }
  ~Device() {
    for (; connects_ > 0; --connects_) Kvlab_NeedConnect(handle_, false);
    if (handle_ != nullptr) Kvlab_Delete(handle_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  KvError result() const { return result_; }
  KvlabDevice* handle() const { return handle_; }
  KvDeviceI* operator->() const { return handle_; }

  KvError Connect() {
    const KvError result = Kvlab_NeedConnect(handle_, true);
    if (result == KVLAB_SUCCESS) ++connects_;
    return result;
  }
  KvError Disconnect() {
    if (connects_ > 0) --connects_;
    return Kvlab_NeedConnect(handle_, false);
  }

 private:
  KvlabDevice* handle_ = nullptr;
  KvError result_;
  int connects_ = 0;
};

// The Modbus requests a module received, in order.
inline std::vector<Event> ModbusRequests(rx4070sim::SimModule& module) { return module.Log().Events(EventKind::Modbus); }

// One simulated module on a free loopback port and a device connected to it over Modbus TCP.
// The module's log starts empty after the connect.
class TcpModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    device_ = std::make_unique<Device>("RX4070,127.0.0.1," + std::to_string(server_.Port()));
    ASSERT_EQ(device_->result(), KVLAB_SUCCESS);
    ASSERT_EQ(device_->Connect(), KVLAB_SUCCESS);
    ASSERT_EQ(Kvlab_GetErrorCode(handle()), KVLAB_SUCCESS);
    module_.Log().Clear();
  }
  void TearDown() override { device_.reset(); }

  KvlabDevice* handle() const { return device_->handle(); }
  std::vector<Event> Requests() { return ModbusRequests(module_); }

  rx4070sim::SimModule module_;
  rx4070sim::NetworkServer server_{module_, {"127.0.0.1", 0, false}};
  std::unique_ptr<Device> device_;
};

}  // namespace iotest
