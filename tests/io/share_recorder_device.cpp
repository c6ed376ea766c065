// Test plug-in "sharerecdev.so" (product SHAREREC). The connection string "SHAREREC,<name>"
// makes a network device, "SHAREREC,<name>,<port>" a device on that serial port.
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "kvdevice/kv_device.h"
#include "kvdevice/kv_driver.h"
#include "share_recorder.h"

namespace {

// The one State of this loaded copy of the plug-in. ShareRec_State hands out its address, so the
// tests read and set the very object that the devices write into.
sharerec::State state;

// The fields after the product, split at commas.
std::vector<std::string> Fields(const std::string& text) {
  // Each field runs from just after a comma to the next comma or the end. For "SHAREREC,A,COM3"
  // the fields are "A" and "COM3". Text with no comma gives no fields, and a trailing comma gives
  // an empty last field.
  std::vector<std::string> fields;
  size_t start = text.find(',');
  while (start != std::string::npos) {
    const size_t end = text.find(',', start + 1);
    fields.push_back(text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end;
  }
  return fields;
}

// An empty slot is shown as "-", which is what the journal entries "SerialOpen(-)" and
// "SerialClose(-)" carry.
std::string Label(const void* connection) {
  return connection == nullptr ? "-" : static_cast<const sharerec::Connection*>(connection)->label;
}

// Counts the SerialOpen and SerialClose calls that run at once. Each stays a moment, so that
// two calls that are not kept apart by kvlab overlap.
class InTable {
 public:
  InTable() {
    // compare_exchange_weak reloads most when it fails, so the loop checks again against the
    // current peak. It stops once the store succeeds or another thread has already stored a value
    // at least as high.
    const int now = ++state.inTable;
    int most = state.mostInTable;
    while (now > most && !state.mostInTable.compare_exchange_weak(most, now)) {
    }
    // The stay falls inside the count, so a second unguarded call that enters during this
    // millisecond raises mostInTable to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~InTable() { --state.inTable; }
  InTable(const InTable&) = delete;
  InTable& operator=(const InTable&) = delete;
};

class ShareRecorderDevice : public KvDevice {
 public:
  // With only "SHAREREC,A" given, port_ stays empty, and GetSerialPortName returns that empty name
  // for a network device.
  explicit ShareRecorderDevice(const std::string& text) : KvDevice(text) {
    const std::vector<std::string> fields = Fields(text);
    if (!fields.empty()) name_ = fields[0];
    if (fields.size() > 1) port_ = fields[1];
  }

  std::string GetSerialPortName() override {
    Record("GetSerialPortName");
    return port_;
  }

  KvError SerialOpen(void** shared) override {
    const InTable inside;
    // The slot is read and recorded before any answer is chosen, so the journal shows it as it was
    // on entry.
    const std::string slot = Label(*shared);
    Record("SerialOpen(" + slot + ")");
    const sharerec::Behaviour how = Answers();
    if (*shared != nullptr) {
      // Only a successful adoption replaces held_; a failing code leaves held_ as it was.
      if (how.serialOpenAdopting == Success) held_ = *shared;
      return static_cast<KvError>(how.serialOpenAdopting);
    }
    // A nonzero serialOpen, or makesConnection false with serialOpen 0, returns that code and
    // leaves the slot empty.
    if (how.serialOpen != Success || !how.makesConnection) return static_cast<KvError>(how.serialOpen);
    {
      const std::lock_guard<std::mutex> hold(state.lock);
      // made_ counts per device, so the second connection of device A is "A#2". push_back on a
      // deque keeps earlier elements at their addresses, so slots handed out before stay valid.
      state.connections.push_back({name_ + "#" + std::to_string(++made_), false});
      held_ = &state.connections.back();
    }
    *shared = held_;
    return Success;
  }

  KvError SerialClose() override {
    const InTable inside;
    // The connection is marked closed and held_ is cleared whatever serialClose answers. A second
    // close therefore records "SerialClose(-)".
    Record("SerialClose(" + Label(held_) + ")");
    if (held_ != nullptr) {
      const std::lock_guard<std::mutex> hold(state.lock);
      static_cast<sharerec::Connection*>(held_)->closed = true;
    }
    held_ = nullptr;
    return static_cast<KvError>(Answers().serialClose);
  }

  KvError NeedConnect(bool connect) override {
    Record(std::string("NeedConnect(") + (connect ? "1" : "0") + ")");
    return static_cast<KvError>(Answers().needConnect);
  }

 private:
  // The hook is copied under the lock and called after it is released. This lets the hook take the
  // lock itself, for instance through TakeJournal, without a second lock on the same std::mutex.
  void Record(const std::string& op) {
    std::function<void(const std::string&, const std::string&)> hook;
    {
      const std::lock_guard<std::mutex> hold(state.lock);
      state.journal.push_back(name_ + ":" + op);
      hook = state.hook;
    }
    if (hook) hook(name_, op);
  }

  sharerec::Behaviour Answers() {
    const std::lock_guard<std::mutex> hold(state.lock);
    const auto found = state.behaviour.find(name_);
    // A device name with no entry answers with a default Behaviour: every code 0, and
    // makesConnection true.
    return found == state.behaviour.end() ? sharerec::Behaviour() : found->second;
  }

  std::string name_;
  std::string port_;
  void* held_ = nullptr;  // the connection this device opened or adopted
  int made_ = 0;
};

}  // namespace

extern "C" {

// A null argument gives InvalidArgument. Any exception from construction gives NoMemory. *device
// is written only on success.
__attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (name == nullptr || device == nullptr) return InvalidArgument;
  try {
    *device = new ShareRecorderDevice(name);
    return Success;
  } catch (...) {
    return NoMemory;
  }
}

__attribute__((visibility("default"))) sharerec::State* ShareRec_State() { return &state; }

}  // extern "C"
