#pragma once
#include <modbus.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/fair_mutex.h"
#include "kvdevice/kv_device.h"

// A request that timed out on a TCP connection may still get its reply later, until one more
// response time-out has passed. The next request reads such replies off the connection and drops
// them before it sends, waiting for them no longer than that moment and no longer than its own
// time-out; what it waits counts against that time-out.
struct LateReplyGuard {
  int owed = 0;  // replies of timed-out requests that may still come
  std::chrono::steady_clock::time_point until;  // none is awaited after this
  // The frame being dropped: its header bytes read so far, and then the bytes of it still to come.
  uint8_t header[6] = {};
  size_t headerRead = 0;
  size_t bodyLeft = 0;
};

// What a reply frame tells of the request it answers, as the library checks it: the function,
// and the byte count of a read or the value count of a write. A reply passes for the answer to
// any request of the same shape; an exception answer, for the answer to any request of the same
// function.
struct ReplyShape {
  int function = 0;
  int size = 0;
  bool operator==(const ReplyShape& other) const { return function == other.function && size == other.size; }
};

// The shapes of the requests sent to one slave on a serial line since it went out of step, each
// once: any of them may still be answered. A fixed store, so that a request never allocates,
// large enough for every shape a slave out of step is sent; none is ever dropped, and a full
// store would take no more.
class SentShapes {
 public:
  static constexpr size_t kKept = 32;
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == kKept; }
  void Clear() { count_ = 0; }
  bool Has(ReplyShape shape) const {
    for (size_t i = 0; i < count_; ++i) {
      if (shapes_[i] == shape) return true;
    }
    return false;
  }
  bool HasFunction(int function) const {
    for (size_t i = 0; i < count_; ++i) {
      if (shapes_[i].function == function) return true;
    }
    return false;
  }
  // false when the store is full and the shape is not in it.
  bool Add(ReplyShape shape) {
    if (Has(shape)) return true;
    if (Full()) return false;
    shapes_[count_++] = shape;
    return true;
  }

 private:
  std::array<ReplyShape, kKept> shapes_{};
  size_t count_ = 0;
};

// One slave on a serial line, as its requests left it. Out of step, a reply of it may belong to
// an earlier request, so nothing of its data is believed until an exchange whose answer none of
// the sent shapes can have has been answered.
struct SlaveStep {
  bool outOfStep = false;
  SentShapes sent;           // since it went out of step
  bool sentAny = false;      // whether last and lastSent hold anything
  ReplyShape last;           // the last request that went to it
  std::chrono::steady_clock::time_point lastSent;
  // How quickly it has answered requests whose answer no other request could have (its own
  // answers, whatever their time): the whole exchange, and what was left of it beyond the
  // bytes and the silence before the answer at the line's setting. max() until it has.
  std::chrono::nanoseconds quickest = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds quickestWork = std::chrono::nanoseconds::max();
  // The last moment a frame of this slave (a whole one, its checksum good) was seen on the line
  // when nobody had asked for it.
  bool strayFrameSeen = false;
  std::chrono::steady_clock::time_point lastStrayFrame;
};

// The Modbus RTU connection of one serial port, shared by every device on that port. kvlab
// keeps only its address; the device that closes the port frees it.
struct SharedSerialConnection {
  static constexpr size_t kSlaveIds = 248;  // 1 to 247; 0 is the broadcast
  modbus_t* context = nullptr;
  // Always taken after the device's own connection lock; served in the order asked for, so that
  // a module whose calls fail cannot keep the others off the line.
  FairMutex requestLock;
  // Everything below under the request lock.
  // By slave id, whichever device on the port made the requests.
  std::array<SlaveStep, kSlaveIds> slaves;
  // One character's time at the port's rate and framing; zero when the port does not say.
  std::chrono::nanoseconds character{0};
  // Whether an answer that no other request could have came sooner than the port's rate lets
  // it: the line keeps no wire time (a pseudo-terminal, a USB device that ignores the rate) or
  // runs faster than its setting (a tunnel). Then the rate tells nothing of when an answer can
  // come, and only the slaves' own answer times do.
  bool faster = false;
  // The end of the last exchange on the line, or the last moment bytes were dropped from it.
  std::chrono::steady_clock::time_point lastActivity;
};

// A device's Modbus connection: none, its own TCP context, or its port's shared RTU connection
// (then context is that connection's context and shared points at it).
struct ModbusConnection {
  modbus_t* context = nullptr;
  SharedSerialConnection* shared = nullptr;
  LateReplyGuard lateReply;  // of the device's own TCP connection; a serial line keeps its own state
};

// Which column of the Modbus error mapping a request takes.
enum class ModbusDirection { Read, Write };

// The RX4070 network digital I/O module (40 inputs, 40 outputs), reached over Modbus TCP with a
// UDP text-command channel on the same port, or over Modbus RTU. Made only by the plug-in's
// factory and freed only through Delete, both inside the plug-in.
class RX4070Dev : public KvDevice {
 public:
  // name is the application's whole text: a connection string or a settings-file path.
  // Construction opens nothing and sends nothing.
  explicit RX4070Dev(const std::string& name);

  KvError ResetClient() override;
  KvError MDReadfn3(int address, std::vector<uint8_t>& data) override;
  KvError MDWritefn16(int address, const std::vector<uint8_t>& data) override;
  KvError SerialOpen(void** sharedConnection) override;
  KvError SerialClose() override;
  std::string GetSerialPortName() override;
  KvError NeedConnect(bool connect) override;
  KvError GetDeviceInx(int* index) override;
  KvError GetDevDllVersion(char* text) override;
  void LoadDeviceSet() override;
  KvError SaveDeviceSet(const std::string& path) override;
  KvError GetIniProductName(char* text) override;
  ~RX4070Dev() override;
  KvError NetClose() override;

  // The network connect: "CLOSECMD", "GETTCPSTATUS" until the module reports 20, then Modbus
  // TCP to ip and port. Called by NeedConnect and the keeper thread only.
  virtual KvError CmdConnect(const std::string& ip, int port);

 private:
  class RequestScope;

  // One exchange on the UDP command channel with IP and CmdPort; reply is set on success only.
  // With resend, the command goes out again every 50 ms while no reply has come within the
  // time-out (for the connect commands, which the module may take twice; never "RESET").
  KvError SendCommand(const std::string& command, unsigned timeoutMs, std::string& reply, bool resend = false);
  using KeeperClock = std::chrono::steady_clock;
  // Reconnects a network device whenever it has no connection, its connection has ended or its
  // last connect failed; lastAttempt is when the connect before it began.
  void KeeperLoop(KeeperClock::time_point lastAttempt);
  // Sleeps until the time or until a disconnect wakes it; false when the keeper is to stop.
  bool KeeperPause(KeeperClock::time_point until);
  // Asks the keeper to stop, wakes it and waits for it to end.
  void StopKeeper();
  void CloseKeeperWake();

  // Applies the fields of a connection string after the defaults are set.
  void ApplyConnectionString(const std::string& text);

  // Declaration order is construction order; the destructor stops the keeper before any other
  // field goes.
  std::unique_ptr<std::thread> KeeperThread;
  // Held by each NeedConnect call for its whole run, in the order the calls came; never by a
  // request or the keeper.
  FairMutex NeedConnectLock;
  std::atomic<bool> NeedConnectFlag{false};  // also the keeper's run flag
  // Disconnects that wait for NeedConnectLock: the keeper starts no further attempt, and a
  // connect that holds the lock starts no keeper, while one waits.
  std::atomic<int> DisconnectsWaiting{0};
  // Signalled to wake the keeper when it is to stop (an eventfd), or -1. Made before the
  // keeper starts and closed after it has ended.
  int KeeperWake = -1;
  std::string IP = "192.168.1.126";
  int CmdPort = 502;  // TCP port of Modbus and UDP port of the text commands
  ModbusConnection Connection;
  // Held by every use of Connection. Its callers are served in the order they came, so that a
  // caller waits for at most one exchange of each caller ahead of it, however often the others
  // come back for it.
  FairMutex ConnectionLock;
  // The connects (NeedConnect(true)) this device holds on its shared serial connection. kvlab
  // counts a device's second connect too, so the device forgets the connection only at its last
  // disconnect, and the port's last SerialClose still finds it.
  unsigned SharedHolds = 0;
  std::string SPName = "COM8";
  int BuadRate = 9600;
  int StopBits = 1;
  char ParityBit = 'N';  // handed to the RTU connection as it stands

 public:
  // The module's parameter blocks (parameter_blocks.cpp), each through MDReadfn3 or MDWritefn16.
  KvError WriteClientMac(const uint8_t* mac) override;
  KvError WriteClientDaqSet() override;
  KvError WtdGet(uint16_t* value) override;
  KvError WtdSet(uint16_t value) override;
  KvError WriteClientRtuParam(uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits) override;
  KvError WriteClientNetInfo(const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort) override;
  KvError WriteClientDhcpTimeS(uint8_t seconds) override;
  KvError ReadClientDoChRange(int* first, int* count) override;
  KvError ReadClientDoInit(unsigned count, uint8_t* states) override;
  KvError ReadClientRtuParam(uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits) override;
  KvError ReadClientNetDNS(uint8_t* dns) override;
  KvError ReadClientDhcpTimeS(uint8_t* seconds) override;
  KvError ReadClientSoftVersion(char* text) override;
  KvError ReadClientPruductName(char* text) override;
  KvError ReadClientNetInfo(int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) override;
  KvError GetDeviceName(char* text) override;
  KvError WriteDeviceName(unsigned length, const char* text) override;
  KvError GetSerialNo(char* text) override;
  KvError WriteSerialNo(unsigned length, const char* text) override;

  // The 40 inputs and 40 outputs (digital_io.cpp).
  KvError DiSetBufferChRange(unsigned first, unsigned count) override;
  int DiGetChMaxCount() override;
  int DoGetChMaxCount() override;
  KvError DiReadOnce(int start, int count, uint8_t* states) override;
  KvError DoWriteOnce(int start, int count, const uint8_t* states) override;
};
