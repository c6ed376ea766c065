/*
 * Declares KvDevice, which overrides all 162 KvDeviceI operations, so each call kvlab makes
 * through the interface reaches either a driver's override or one of these defaults. After the
 * interface's slots it adds its own virtual functions: a virtual destructor, the
 * acquisition-thread hooks, the default PWL tables and the code/value conversions, which only code
 * that knows KvDevice can call. Its protected members are shared with every driver and fall into
 * four groups: settings and identity, buffered channel ranges with acquisition settings,
 * calibration tables, and a byte ring. LastError and the ring are where threads meet, and
 * RingLock, the atomic counters, DaqRunning and DataEvent tie the producing thread to the calls
 * that read.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_file.h"
#include "kvdevice/kv_device_i.h"
#include "platform/auto_reset_event.h"

// Base class of every device driver's device class. It answers each operation of KvDeviceI
// with a fixed default, so a driver overrides only what its hardware does, and it holds what
// all devices share: the settings data and settings path, the driver folder, the device index,
// the connection type, the last error, the time-out, and the scaffolding for buffered
// acquisition and for calibration tables.
class KvDevice : public KvDeviceI {
 public:
  // name is the text the application gave to Kvlab_Create: a connection string or the path of
  // a device settings file. The constructor never fails; the outcome is left in LastError.
  explicit KvDevice(const std::string& name);
  // Copying is deleted outright. A defaulted copy would be deleted implicitly anyway, because the
  // std::mutex, std::atomic and std::unique_ptr members cannot be copied.
  KvDevice(const KvDevice&) = delete;
  // Assignment is deleted for the same members. With both copy operations deleted and a
  // user-declared destructor, no move operations are declared either, so a device can be neither
  // copied nor moved.
  KvDevice& operator=(const KvDevice&) = delete;

  // An override takes the slot of the KvDeviceI function it overrides, so reordering this list
  // changes no interface slot. Only the new virtual functions further down get fresh slots.
  KvError WriteClientMac(const uint8_t* mac) override;
  KvError WriteClientDaqSet() override;
  KvError ResetClient() override;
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
  KvError MDReadfn3(int address, std::vector<uint8_t>& data) override;
  KvError MDWritefn16(int address, const std::vector<uint8_t>& data) override;
  KvError ReadClientNetInfo(int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) override;
  KvError SerialOpen(void** sharedConnection) override;
  KvError SerialClose() override;
  std::string GetSerialPortName() override;
  int GetConnType() override;
  KvError GetNeedConnect(uint32_t a1) override;
  KvError NeedConnect(bool connect) override;
  KvError DaGetPwlCount(int* count) override;
  KvError DaGetPwlCode(unsigned point, unsigned count, int* codes) override;
  KvError GetDeviceCount(int* count) override;
  KvError GetDeviceInx(int* index) override;
  KvError GetIpAddr(void* address) override;
  KvError GetCmdPort(int* port) override;
  KvError GetDataPort(int* port) override;
  KvError GetDevDllVersion(char* text) override;
  void LoadDeviceSet() override;
  KvError SaveDeviceSet(const std::string& path) override;
  int AdGetChMaxCount() override;
  KvError AdReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  void Delete() override;
  KvError AdSetBufferChRange(unsigned first, unsigned count) override;
  KvError CtSetBufferChRange(unsigned first, unsigned count) override;
  KvError EcSetBufferChRange(unsigned first, unsigned count) override;
  KvError IoSetBufferChRange(unsigned first, unsigned count) override;
  KvError DiSetBufferChRange(unsigned first, unsigned count) override;
  KvError AdSetRange(unsigned ch, int range) override;
  KvError AdGetRange(unsigned ch, int* range) override;
  KvError SetDaqGroupFreq(double frequency) override;
  double GetDaqGroupFreq() override;
  KvError AdSetOversample(uint32_t a1, uint32_t a2) override;
  KvError AdGetOverSample(uint32_t a1, void* out) override;
  KvError SetDaqTriCount(int count) override;
  KvError GetDaqTriCount(int* count) override;
  KvError SetDaqTriSource(int source) override;
  KvError GetDaqTriSource(int* source) override;
  KvError SetDaqTriMode(int mode) override;
  KvError GetDaqTriMode(int* mode) override;
  KvError SetDaqClkSource(int source) override;
  KvError GetDaqClkSource(int* source) override;
  KvError DaqStart() override;
  KvError DaqStop() override;
  KvError HFGetCanReadBytesCount(uint32_t a1) override;
  KvError HFGetCanReadAndLostBytesCount(uint32_t a1, uint32_t a2) override;
  KvError HFRead(uint32_t a1, uint32_t a2) override;
  KvError SFGetCanReadBytesCount(unsigned* count) override;
  KvError SFRead(unsigned size, void* buffer, unsigned* got) override;
  KvError GetDaqBytesCountPerTime(unsigned* bytesPerGroup) override;
  KvError GetDaqBytesCountPerS(uint32_t a1) override;
  KvError BufferAdGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) override;
  KvError BufferCtGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) override;
  KvError BufferEcGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) override;
  KvError BufferIoGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError BufferDiGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError BufferGetGcFromBc(unsigned byteCount, unsigned* groupCount) override;
  int DiGetChMaxCount() override;
  int DoGetChMaxCount() override;
  int IoGetChMaxCount() override;
  int CtGetChMaxCount() override;
  int EcGetChMaxCount() override;
  int PwmGetChMaxCount() override;
  int DaGetChMaxCount() override;
  int IoGetDirMaxCount() override;
  KvError DiReadOnce(int start, int count, uint8_t* states) override;
  KvError CtSetModeAll(unsigned n, const void* modes) override;
  KvError CtGetModeAll(unsigned n, void* modes) override;
  KvError CtSetFreqBase(unsigned ch, double freqBase) override;
  KvError CtGetFreqBase(unsigned ch, void* freqBase) override;
  KvError CtSetFilter(unsigned ch, uint32_t filter) override;
  KvError CtGetFilter(unsigned ch, void* filter) override;
  KvError CtClearAll(uint32_t a1, uint32_t a2) override;
  KvError CtGetFreqBaseRange(uint32_t a1, uint32_t a2) override;
  KvError CtReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError EcClear(uint32_t a1, uint32_t a2) override;
  KvError EcReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError DaSetOutMode(uint32_t a1, uint32_t a2, uint32_t a3) override;
  KvError DaGetOutMode(unsigned ch, void* out1, void* out2) override;
  KvError DaWriteOnce(uint32_t ch, double value) override;
  int DaFifoGetGroupCount() override;
  KvError DaFifoSetChRange(uint32_t a1, uint32_t a2, uint32_t a3) override;
  KvError DaFifoGetChRange(unsigned group, unsigned n, void* out) override;
  KvError DaFifoEnable(uint32_t a1) override;
  KvError DaFifoWriteValue(uint32_t a1, uint32_t a2, uint32_t a3) override;
  KvError DaFifoUsedSizeBC(uint32_t a1, uint32_t a2) override;
  KvError DaFifoGetMaxSizeBC(uint32_t a1, uint32_t a2) override;
  KvError DaFifoDataSizeBC(uint32_t a1) override;
  KvError DaSetFreq(uint32_t ch, double frequency) override;
  double DaGetFreq(uint32_t ch) override;
  KvError DaClkStart(uint32_t a1, uint32_t a2) override;
  KvError DaFifoSetAutoOutSizeBC(uint32_t a1, uint32_t a2) override;
  KvError DaFifoGetAutoOutSizeBC(unsigned group, void* out) override;
  int DaFifoGetGroupChMaxCount(unsigned group) override;
  KvError GetDeviceName(char* text) override;
  KvError WriteDeviceName(unsigned length, const char* text) override;
  KvError GetSerialNo(char* text) override;
  KvError WriteSerialNo(unsigned length, const char* text) override;
  KvError AdGetFifoBeginCh(void* out) override;
  KvError AdGetFifoChCount(void* out) override;
  KvError RomAdWriteZeroCodeI16(unsigned ch, uint32_t code) override;
  KvError RomAdWriteFullCodeI16(unsigned ch, uint32_t code) override;
  KvError RomAdWriteZeroCode(unsigned ch, double code) override;
  KvError RomAdWriteFullCode(unsigned ch, double code) override;
  KvError AdReadZeroFullCodeI16(unsigned ch, void* zero, void* full) override;
  KvError AdReadZeroFullCode(unsigned ch, void* zero, void* full) override;
  KvError AdReadZeroFullValue(unsigned ch, void* zero, void* full) override;
  KvError AdGetZeroFullValue(unsigned ch, void* zero, void* full) override;
  KvError DaSetWaveAmp(uint32_t a1, uint32_t a2, const void* p3, const void* p4, uint32_t a5) override;
  KvError DaGetWaveAmp(unsigned first, unsigned n, void* out1, void* out2) override;
  KvError RomDaSetPwlValue(uint32_t a1, unsigned ch, uint32_t a2, double value) override;
  KvError RomDaGetPwlValue(unsigned ch, uint32_t a1, void* out1, void* out2) override;
  KvError DoWriteOnce(int start, int count, const uint8_t* states) override;
  KvError GetDeviceInfo(uint32_t a1, uint32_t a2) override;
  KvError ReadAllValueOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) override;
  KvError IoWriteOnce(uint32_t a1, uint32_t a2, uint32_t a3) override;
  KvError IoSetDirAll(uint32_t a1, uint32_t a2) override;
  KvError PwmSetCount(uint32_t a1, uint32_t a2) override;
  KvError PwmSetBaseClk(double a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError PwmIsOver(uint32_t a1, uint32_t a2) override;
  KvError PwmSetPulse(uint32_t a1, double a2, double a3, uint32_t a4, uint32_t a5) override;
  KvError PwmSetPhase(uint32_t a1, uint32_t a2) override;
  KvError PwmStartAll(uint32_t a1, uint32_t a2) override;
  double GetDaqMinFreq() override;
  double GetDaqMaxFreq() override;
  double GetBaseFreq() override;
  KvError SetGroupCount(uint32_t a1) override;
  KvError GetGroupCnt(uint32_t a1) override;
  KvError SetDataPort(uint32_t a1) override;
  KvError Reserved1(uint32_t a1, uint32_t a2) override;
  KvError Reserved2(uint32_t a1, uint32_t a2) override;
  KvError Reserved3(uint32_t a1, uint32_t a2) override;
  KvError Reserved4(uint32_t a1, uint32_t a2) override;
  KvError Outw(uint32_t a1, uint32_t a2) override;
  KvError Reserved5(uint32_t a1, uint32_t a2) override;
  int AdGetRangeCount() override;
  int AdGetKvlabRange(unsigned index) override;
  KvError GetBaseAddr(uint32_t a1) override;
  KvError AdReset() override;
  KvError DaSetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError DaGetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError IoReadOnce(uint32_t a1, uint32_t a2, uint32_t a3) override;
  KvError GetErrorCode() override;
  KvError RomDaGetPwlValueAll() override;
  KvError DaGetPwlValue(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) override;
  KvError DaEnableOut(uint32_t a1) override;
  KvError PwmGetMaxBaseClk(void* out) override;
  KvError GetIniProductName(char* text) override;

  // KvDevice's own operations, after the interface's and in this order.
  virtual int GetEnabledChannelCount();
  // Virtual functions from here on get slots after the interface's. kvlab, which sees only
  // KvDeviceI, cannot reach them; they serve KvDevice and its drivers.
  virtual KvError StartDaqThread();
  virtual KvError StopDaqThread();
  virtual void DaqThreadLoop();
  virtual std::vector<int> GetDefaultPwlCodes();
  virtual std::vector<double> GetDefaultPwlValues(int rangeType);
  // The destructor is virtual here although KvDeviceI's is protected and non-virtual. Destroying
  // through a KvDevice pointer therefore runs the driver's destructor first, while a delete
  // through the interface does not compile.
  virtual ~KvDevice();
  virtual KvError Reserved6(uint32_t a1, uint32_t a2);
  virtual KvError NetClose();
  // The 32-bit form returns an int and the 16-bit form returns nothing. Both read count codes and
  // write into a values array that the caller sizes.
  virtual int AdCodeToValue(unsigned ch, unsigned count, const int32_t* codes, double* values);
  virtual void AdCodeToValueI16(unsigned ch, unsigned count, const int16_t* codes, double* values);
  // The channel is a uint8_t, so a wider unsigned channel passed in is reduced modulo 256 by the
  // conversion; for example, 258 becomes 2.
  virtual int DaValueToCode(uint8_t ch, double value);

 protected:
  // Woken when sample data arrive or the acquisition thread stops.
  std::unique_ptr<platform::AutoResetEvent> DataEvent;
  // Atomic so one thread can change it while another reads it without taking a lock.
  std::atomic<bool> DaqRunning{false};
  std::string IniPath;           // where SaveDeviceSet writes by default
  bool NamedByProduct = false;   // made from a product name rather than a settings file
  std::string DriverFolder;      // ends in a folder separator
  int DeviceInx = 0;             // the RX4070 uses it as its Modbus slave id
  IniFile IniData;               // the settings file's content in memory
  // These pairs have the shape SetChannelRange fills through storedFirst and storedCount. With
  // bound 16, first 12 and count 4 end exactly at 16 and fit, but count 5 does not. First
  // 4294967295 with count 2 sums to 1 in 32-bit arithmetic, which is the wrap-around the rule
  // forbids.
  unsigned AdFirst = 0, AdCount = 0;
  unsigned AdChCount = 0;
  unsigned CtFirst = 0, CtCount = 0;
  unsigned EcFirst = 0, EcCount = 0;
  unsigned DiFirst = 0, DiCount = 0;
  unsigned IoFirst = 0, IoCount = 0;
  unsigned DaChCount = 0;
  std::vector<int> AdRanges;
  double GroupFreq = 0.0;
  int DaqTriCount = 0, DaqTriSource = 0, DaqClkSource = 0, DaqTriMode = 0;
  // Written by driver threads (keeper, acquisition) while callers read it.
  std::atomic<uint32_t> LastError{Success};
  // Calibration comes in a 16-bit form and a double form, matching the I16 and double variants of
  // the zero/full write and read operations. Nothing in this declaration keeps the two forms in
  // step.
  std::vector<int16_t> AdFullCodesI16, AdZeroCodesI16;
  std::vector<double> AdZeroCodes, AdFullCodes, AdFullValues, AdZeroValues;
  std::vector<uint8_t> ChannelSelect;
  // Tables of tables whose inner element types match what GetDefaultPwlCodes and
  // GetDefaultPwlValues return, so a default row can be stored as it is.
  std::vector<std::vector<int>> DaPwlCodes;
  std::vector<std::vector<double>> DaPwlValues;
  // Held in milliseconds, so the default is one second.
  unsigned TimeoutMs = 1000;
  std::vector<int> AdRangeCodes;
  // GroupBytes is 16-bit, so one group can describe at most 65535 bytes, even though
  // GetDaqBytesCountPerTime reports through an unsigned.
  uint16_t GroupBytes = 0;
  // A std::thread that is destroyed while still joinable calls std::terminate. The thread must
  // therefore be joined or detached before this pointer is reset or the device is destroyed.
  std::unique_ptr<std::thread> DaqThread;
  // The ring of sample bytes. Byte k of the stream lies at k & (RingSize - 1), so RingSize is a
  // power of two (0 while there is no storage). The counters run free modulo 2^32; the bytes
  // waiting are RingWritten - RingRead. The writer places bytes first and then advances
  // RingWritten under RingLock; readers copy out and advance RingRead under it.
  std::vector<uint8_t> RingData;
  // With RingSize 4096 the mask is 4095, so stream byte 5000 lands at 5000 & 4095 = 904, the same
  // slot as byte 904; a size that is not a power of two would make the mask skip slots. While
  // RingSize is 0, RingSize - 1 is 4294967295 in unsigned arithmetic, so nothing may index
  // RingData before storage exists.
  uint32_t RingSize = 0;
  // The counters are compared by subtraction, not by order. If RingWritten wraps to 2 while
  // RingRead is 4294967290, then 2 - 4294967290 modulo 2^32 gives 8 waiting bytes. The writer must
  // keep that difference at or below RingSize, or it overwrites bytes that have not been read yet.
  std::atomic<uint32_t> RingWritten{0};
  std::atomic<uint32_t> RingRead{0};
  // RingLock orders the counter updates against the byte copies. The counters are also atomic, so
  // they can be read without taking the lock.
  std::mutex RingLock;
  int ConnType = 0;  // 0 network, 1 serial line

  // Shared body of the buffered-acquisition channel ranges: first and count must fit below
  // bound without wrap-around.
  static KvError SetChannelRange(unsigned bound, unsigned first, unsigned count, unsigned& storedFirst,
                                 unsigned& storedCount);
};
