// A test plug-in whose device answers every one of the interface's operations by writing down
// which operation was called and with which arguments, and by returning what the test asked
// for. Deriving from the interface itself, not from the base class, leaves no operation with a
// default that could hide a call.
#include <new>
#include <string>
#include <vector>

#include "kvdevice/kv_device_i.h"
#include "kvdevice/kv_driver.h"
#include "probe_journal.h"

namespace {

using frameprobe::Arg;

// One state object is shared by every ProbeDevice this plug-in creates and by FrameProbe_State.
// The test uses it to preset replies (codes, counts, frequencyBase, codeBase, readBlock) and to
// read back the journal, the created names and the last reply. It lives at namespace scope, so it
// outlives each device that Delete destroys.
frameprobe::State state;

// Widens any integer, enum or bool argument to int64_t, so the journal stores every integer
// argument under a single alternative. For example, a uint8_t of 7 and a bool of true are recorded
// as 7 and 1.
template <class T>
Arg I(T value) {
  return Arg(std::in_place_type<int64_t>, static_cast<int64_t>(value));
}
// Records only the pointer's address, never what it points to. Tests can therefore check which
// buffer reached the device, but not its contents.
Arg P(const void* pointer) { return Arg(std::in_place_type<const void*>, pointer); }
Arg D(double value) { return Arg(std::in_place_type<double>, value); }
Arg T(const std::string& text) { return Arg(std::in_place_type<std::string>, text); }
// Copies the whole byte vector at the moment of the call. The journal keeps the bytes as they were
// passed in, even if the caller or the device changes the vector afterwards.
Arg B(const std::vector<uint8_t>& bytes) { return Arg(std::in_place_type<std::vector<uint8_t>>, bytes); }

// Every override passes its own __func__ name with its arguments to Code, Count, Frequency or
// Note. That bare method name is the key looked up in state.codes and state.counts, so a preset
// reply applies to every call of that operation whatever its arguments.
class ProbeDevice final : public KvDeviceI {
 public:
  KvError WriteClientMac(const uint8_t* mac) override { return Code(__func__, {P(mac)}); }
  KvError WriteClientDaqSet() override { return Code(__func__, {}); }
  KvError ResetClient() override { return Code(__func__, {}); }
  // Out-parameters such as value are journaled as addresses and never written. The caller sees
  // whatever its buffer held before the call, whichever code the probe returns.
  KvError WtdGet(uint16_t* value) override { return Code(__func__, {P(value)}); }
  KvError WtdSet(uint16_t value) override { return Code(__func__, {I(value)}); }
  KvError WriteClientRtuParam(uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits) override { return Code(__func__, {I(slaveId), I(baud), I(parity), I(stopBits)}); }
  KvError WriteClientNetInfo(const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort) override { return Code(__func__, {P(ip), P(mask), P(gateway), I(cmdPort), I(dataPort)}); }
  KvError WriteClientDhcpTimeS(uint8_t seconds) override { return Code(__func__, {I(seconds)}); }
  KvError ReadClientDoChRange(int* first, int* count) override { return Code(__func__, {P(first), P(count)}); }
  KvError ReadClientDoInit(unsigned count, uint8_t* states) override { return Code(__func__, {I(count), P(states)}); }
  KvError ReadClientRtuParam(uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits) override { return Code(__func__, {P(slaveId), P(baud), P(parity), P(stopBits)}); }
  KvError ReadClientNetDNS(uint8_t* dns) override { return Code(__func__, {P(dns)}); }
  KvError ReadClientDhcpTimeS(uint8_t* seconds) override { return Code(__func__, {P(seconds)}); }
  KvError ReadClientSoftVersion(char* text) override { return Code(__func__, {P(text)}); }
  KvError ReadClientPruductName(char* text) override { return Code(__func__, {P(text)}); }
  // The incoming buffer is journaled before it is filled, so the entry shows what the caller sent.
  // A preset readBlock replaces the vector outright and may change its size. Otherwise each byte
  // gets 0xB0 plus its index while the size is kept, e.g. three bytes become B0 B1 B2. Index 80
  // wraps to 0x00 through the uint8_t cast.
  KvError MDReadfn3(int address, std::vector<uint8_t>& data) override {
    const KvError result = Code(__func__, {I(address), B(data)});
    if (state.readBlock) {
      data = *state.readBlock;
    } else {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xB0 + i);
    }
    return result;
  }
  KvError MDWritefn16(int address, const std::vector<uint8_t>& data) override { return Code(__func__, {I(address), B(data)}); }
  KvError ReadClientNetInfo(int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) override { return Code(__func__, {P(ip), P(mask), P(gateway), P(cmdPort), P(dataPort), P(mac)}); }
  // The pointer to the shared connection slot is only recorded. Nothing is stored through it, so
  // the caller's slot keeps its previous value.
  KvError SerialOpen(void** sharedConnection) override { return Code(__func__, {P(sharedConnection)}); }
  KvError SerialClose() override { return Code(__func__, {}); }
  // Only noted, so lastReply stays empty. The fixed port name is returned whatever the state
  // holds.
  std::string GetSerialPortName() override { Note(__func__, {}); return "probe-port"; }
  int GetConnType() override { return Count(__func__, {}); }
  KvError GetNeedConnect(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  // The bool is journaled through I, as 0 or 1.
  KvError NeedConnect(bool connect) override { return Code(__func__, {I(connect)}); }
  KvError DaGetPwlCount(int* count) override { return Code(__func__, {P(count)}); }
  KvError DaGetPwlCode(unsigned point, unsigned count, int* codes) override { return Code(__func__, {I(point), I(count), P(codes)}); }
  KvError GetDeviceCount(int* count) override { return Code(__func__, {P(count)}); }
  KvError GetDeviceInx(int* index) override { return Code(__func__, {P(index)}); }
  KvError GetIpAddr(void* address) override { return Code(__func__, {P(address)}); }
  KvError GetCmdPort(int* port) override { return Code(__func__, {P(port)}); }
  KvError GetDataPort(int* port) override { return Code(__func__, {P(port)}); }
  KvError GetDevDllVersion(char* text) override { return Code(__func__, {P(text)}); }
  // This operation returns nothing, so it is journaled with an empty reply.
  void LoadDeviceSet() override { Note(__func__, {}); }
  // The path text is copied into the journal, so it stays checkable after the caller's string is
  // gone.
  KvError SaveDeviceSet(const std::string& path) override { return Code(__func__, {T(path)}); }
  int AdGetChMaxCount() override { return Count(__func__, {}); }
  KvError AdReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  // The call is journaled before the object destroys itself, so the entry survives in the shared
  // state. After this returns, the device pointer must not be used again.
  void Delete() override {
    Note(__func__, {});
    delete this;
  }
  KvError AdSetBufferChRange(unsigned first, unsigned count) override { return Code(__func__, {I(first), I(count)}); }
  KvError CtSetBufferChRange(unsigned first, unsigned count) override { return Code(__func__, {I(first), I(count)}); }
  KvError EcSetBufferChRange(unsigned first, unsigned count) override { return Code(__func__, {I(first), I(count)}); }
  KvError IoSetBufferChRange(unsigned first, unsigned count) override { return Code(__func__, {I(first), I(count)}); }
  KvError DiSetBufferChRange(unsigned first, unsigned count) override { return Code(__func__, {I(first), I(count)}); }
  KvError AdSetRange(unsigned ch, int range) override { return Code(__func__, {I(ch), I(range)}); }
  KvError AdGetRange(unsigned ch, int* range) override { return Code(__func__, {I(ch), P(range)}); }
  KvError SetDaqGroupFreq(double frequency) override { return Code(__func__, {D(frequency)}); }
  // Being answered by Frequency, the value grows with the journal length rather than being preset
  // per operation.
  double GetDaqGroupFreq() override { return Frequency(__func__, {}); }
  KvError AdSetOversample(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError AdGetOverSample(uint32_t a1, void* out) override { return Code(__func__, {I(a1), P(out)}); }
  KvError SetDaqTriCount(int count) override { return Code(__func__, {I(count)}); }
  KvError GetDaqTriCount(int* count) override { return Code(__func__, {P(count)}); }
  KvError SetDaqTriSource(int source) override { return Code(__func__, {I(source)}); }
  KvError GetDaqTriSource(int* source) override { return Code(__func__, {P(source)}); }
  KvError SetDaqTriMode(int mode) override { return Code(__func__, {I(mode)}); }
  KvError GetDaqTriMode(int* mode) override { return Code(__func__, {P(mode)}); }
  KvError SetDaqClkSource(int source) override { return Code(__func__, {I(source)}); }
  KvError GetDaqClkSource(int* source) override { return Code(__func__, {P(source)}); }
  KvError DaqStart() override { return Code(__func__, {}); }
  KvError DaqStop() override { return Code(__func__, {}); }
  KvError HFGetCanReadBytesCount(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError HFGetCanReadAndLostBytesCount(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError HFRead(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError SFGetCanReadBytesCount(unsigned* count) override { return Code(__func__, {P(count)}); }
  KvError SFRead(unsigned size, void* buffer, unsigned* got) override { return Code(__func__, {I(size), P(buffer), P(got)}); }
  KvError GetDaqBytesCountPerTime(unsigned* bytesPerGroup) override { return Code(__func__, {P(bytesPerGroup)}); }
  KvError GetDaqBytesCountPerS(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError BufferAdGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6)}); }
  KvError BufferCtGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6)}); }
  KvError BufferEcGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4), I(a5)}); }
  KvError BufferIoGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError BufferDiGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError BufferGetGcFromBc(unsigned byteCount, unsigned* groupCount) override { return Code(__func__, {I(byteCount), P(groupCount)}); }
  int DiGetChMaxCount() override { return Count(__func__, {}); }
  int DoGetChMaxCount() override { return Count(__func__, {}); }
  int IoGetChMaxCount() override { return Count(__func__, {}); }
  int CtGetChMaxCount() override { return Count(__func__, {}); }
  int EcGetChMaxCount() override { return Count(__func__, {}); }
  int PwmGetChMaxCount() override { return Count(__func__, {}); }
  int DaGetChMaxCount() override { return Count(__func__, {}); }
  int IoGetDirMaxCount() override { return Count(__func__, {}); }
  KvError DiReadOnce(int start, int count, uint8_t* states) override { return Code(__func__, {I(start), I(count), P(states)}); }
  KvError CtSetModeAll(unsigned n, const void* modes) override { return Code(__func__, {I(n), P(modes)}); }
  KvError CtGetModeAll(unsigned n, void* modes) override { return Code(__func__, {I(n), P(modes)}); }
  KvError CtSetFreqBase(unsigned ch, double freqBase) override { return Code(__func__, {I(ch), D(freqBase)}); }
  KvError CtGetFreqBase(unsigned ch, void* freqBase) override { return Code(__func__, {I(ch), P(freqBase)}); }
  KvError CtSetFilter(unsigned ch, uint32_t filter) override { return Code(__func__, {I(ch), I(filter)}); }
  KvError CtGetFilter(unsigned ch, void* filter) override { return Code(__func__, {I(ch), P(filter)}); }
  KvError CtClearAll(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError CtGetFreqBaseRange(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError CtReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError EcClear(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError EcReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError DaSetOutMode(uint32_t a1, uint32_t a2, uint32_t a3) override { return Code(__func__, {I(a1), I(a2), I(a3)}); }
  KvError DaGetOutMode(unsigned ch, void* out1, void* out2) override { return Code(__func__, {I(ch), P(out1), P(out2)}); }
  KvError DaWriteOnce(uint32_t ch, double value) override { return Code(__func__, {I(ch), D(value)}); }
  int DaFifoGetGroupCount() override { return Count(__func__, {}); }
  KvError DaFifoSetChRange(uint32_t a1, uint32_t a2, uint32_t a3) override { return Code(__func__, {I(a1), I(a2), I(a3)}); }
  KvError DaFifoGetChRange(unsigned group, unsigned n, void* out) override { return Code(__func__, {I(group), I(n), P(out)}); }
  KvError DaFifoEnable(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError DaFifoWriteValue(uint32_t a1, uint32_t a2, uint32_t a3) override { return Code(__func__, {I(a1), I(a2), I(a3)}); }
  KvError DaFifoUsedSizeBC(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError DaFifoGetMaxSizeBC(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError DaFifoDataSizeBC(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError DaSetFreq(uint32_t ch, double frequency) override { return Code(__func__, {I(ch), D(frequency)}); }
  double DaGetFreq(uint32_t ch) override { return Frequency(__func__, {I(ch)}); }
  KvError DaClkStart(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError DaFifoSetAutoOutSizeBC(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError DaFifoGetAutoOutSizeBC(unsigned group, void* out) override { return Code(__func__, {I(group), P(out)}); }
  // Counts are keyed by operation name alone, so one preset count answers every group index; the
  // group only appears in the journal.
  int DaFifoGetGroupChMaxCount(unsigned group) override { return Count(__func__, {I(group)}); }
  KvError GetDeviceName(char* text) override { return Code(__func__, {P(text)}); }
  KvError WriteDeviceName(unsigned length, const char* text) override { return Code(__func__, {I(length), P(text)}); }
  KvError GetSerialNo(char* text) override { return Code(__func__, {P(text)}); }
  KvError WriteSerialNo(unsigned length, const char* text) override { return Code(__func__, {I(length), P(text)}); }
  KvError AdGetFifoBeginCh(void* out) override { return Code(__func__, {P(out)}); }
  KvError AdGetFifoChCount(void* out) override { return Code(__func__, {P(out)}); }
  KvError RomAdWriteZeroCodeI16(unsigned ch, uint32_t code) override { return Code(__func__, {I(ch), I(code)}); }
  KvError RomAdWriteFullCodeI16(unsigned ch, uint32_t code) override { return Code(__func__, {I(ch), I(code)}); }
  KvError RomAdWriteZeroCode(unsigned ch, double code) override { return Code(__func__, {I(ch), D(code)}); }
  KvError RomAdWriteFullCode(unsigned ch, double code) override { return Code(__func__, {I(ch), D(code)}); }
  KvError AdReadZeroFullCodeI16(unsigned ch, void* zero, void* full) override { return Code(__func__, {I(ch), P(zero), P(full)}); }
  KvError AdReadZeroFullCode(unsigned ch, void* zero, void* full) override { return Code(__func__, {I(ch), P(zero), P(full)}); }
  KvError AdReadZeroFullValue(unsigned ch, void* zero, void* full) override { return Code(__func__, {I(ch), P(zero), P(full)}); }
  KvError AdGetZeroFullValue(unsigned ch, void* zero, void* full) override { return Code(__func__, {I(ch), P(zero), P(full)}); }
  KvError DaSetWaveAmp(uint32_t a1, uint32_t a2, const void* p3, const void* p4, uint32_t a5) override { return Code(__func__, {I(a1), I(a2), P(p3), P(p4), I(a5)}); }
  KvError DaGetWaveAmp(unsigned first, unsigned n, void* out1, void* out2) override { return Code(__func__, {I(first), I(n), P(out1), P(out2)}); }
  KvError RomDaSetPwlValue(uint32_t a1, unsigned ch, uint32_t a2, double value) override { return Code(__func__, {I(a1), I(ch), I(a2), D(value)}); }
  KvError RomDaGetPwlValue(unsigned ch, uint32_t a1, void* out1, void* out2) override { return Code(__func__, {I(ch), I(a1), P(out1), P(out2)}); }
  KvError DoWriteOnce(int start, int count, const uint8_t* states) override { return Code(__func__, {I(start), I(count), P(states)}); }
  KvError GetDeviceInfo(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  // All ten arguments are journaled in order. This lets a test confirm that the exports forward
  // each position unchanged.
  KvError ReadAllValueOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6), I(a7), I(a8), I(a9), I(a10)}); }
  KvError IoWriteOnce(uint32_t a1, uint32_t a2, uint32_t a3) override { return Code(__func__, {I(a1), I(a2), I(a3)}); }
  KvError IoSetDirAll(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError PwmSetCount(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError PwmSetBaseClk(double a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {D(a1), I(a2), I(a3), I(a4)}); }
  KvError PwmIsOver(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError PwmSetPulse(uint32_t a1, double a2, double a3, uint32_t a4, uint32_t a5) override { return Code(__func__, {I(a1), D(a2), D(a3), I(a4), I(a5)}); }
  KvError PwmSetPhase(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError PwmStartAll(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  double GetDaqMinFreq() override { return Frequency(__func__, {}); }
  double GetDaqMaxFreq() override { return Frequency(__func__, {}); }
  double GetBaseFreq() override { return Frequency(__func__, {}); }
  KvError SetGroupCount(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError GetGroupCnt(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError SetDataPort(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError Reserved1(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError Reserved2(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError Reserved3(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError Reserved4(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError Outw(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  KvError Reserved5(uint32_t a1, uint32_t a2) override { return Code(__func__, {I(a1), I(a2)}); }
  int AdGetRangeCount() override { return Count(__func__, {}); }
  // As with the other counts, the index only reaches the journal. The reply comes from the count
  // preset for this name, or 0 if none is set.
  int AdGetKvlabRange(unsigned index) override { return Count(__func__, {I(index)}); }
  KvError GetBaseAddr(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError AdReset() override { return Code(__func__, {}); }
  KvError DaSetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError DaGetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError IoReadOnce(uint32_t a1, uint32_t a2, uint32_t a3) override { return Code(__func__, {I(a1), I(a2), I(a3)}); }
  KvError GetErrorCode() override { return Code(__func__, {}); }
  KvError RomDaGetPwlValueAll() override { return Code(__func__, {}); }
  KvError DaGetPwlValue(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override { return Code(__func__, {I(a1), I(a2), I(a3), I(a4)}); }
  KvError DaEnableOut(uint32_t a1) override { return Code(__func__, {I(a1)}); }
  KvError PwmGetMaxBaseClk(void* out) override { return Code(__func__, {P(out)}); }
  KvError GetIniProductName(char* text) override { return Code(__func__, {P(text)}); }

 private:
  // A private destructor keeps the probe from being destroyed by a plain delete or from living on
  // the stack. Delete is the only way to end one.
  ~ProbeDevice() = default;

  // Appends the call's name and arguments to the journal. It also clears lastReply, so an
  // operation without a reply never shows the previous call's value.
  static void Note(const char* op, std::vector<Arg> args) {
    state.journal.push_back({op, std::move(args)});
    state.lastReply = std::monostate{};
  }
  // A code preset for this operation name wins. Otherwise the reply is codeBase plus the journal
  // size counted after this call's own entry, so each unpreset call returns a different code. For
  // example, codeBase 1000 with an empty journal gives 1001, then 1002. The sum is uint32_t and
  // wraps on overflow.
  static KvError Code(const char* op, std::vector<Arg> args) {
    Note(op, std::move(args));
    const auto set = state.codes.find(op);
    const uint32_t code = set != state.codes.end() ? set->second : state.codeBase + static_cast<uint32_t>(state.journal.size());
    state.lastReply = code;
    return static_cast<KvError>(code);
  }
  // With no preset for this name the count is 0, and unlike Code there is no per-call sequence.
  static int Count(const char* op, std::vector<Arg> args) {
    Note(op, std::move(args));
    const auto set = state.counts.find(op);
    const int count = set != state.counts.end() ? set->second : 0;
    state.lastReply = count;
    return count;
  }
  // Nothing can be preset per operation. The reply is frequencyBase plus the journal size after
  // this call's entry; e.g. base 0.5 with two earlier entries gives 3.5.
  static double Frequency(const char* op, std::vector<Arg> args) {
    Note(op, std::move(args));
    const double frequency = state.frequencyBase + static_cast<double>(state.journal.size());
    state.lastReply = frequency;
    return frequency;
  }
};

}  // namespace

extern "C" {

// The name is recorded before allocating, so even a creation that runs out of memory appears in
// created. On a failed nothrow allocation NoMemory is returned and *device is left untouched.
// Every created device shares the single state.
__attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  state.created.emplace_back(name);
  KvDeviceI* made = new (std::nothrow) ProbeDevice;
  if (made == nullptr) return NoMemory;
  *device = made;
  return Success;
}

// Gives the test, by C linkage, the address of the one shared state. Every call returns the same
// object, which stays valid across device creation and deletion.
frameprobe::State* FrameProbe_State() { return &state; }

}  // extern "C"
