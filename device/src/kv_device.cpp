/*
 * Base class of the device drivers: the constructor works out the driver's product name, device
 * index and settings path from a name, and nearly every hardware entry point answers
 * NotImplemented or NotSupported, so a driver overrides only what its hardware has. A few things
 * are kept here for every driver. The trigger and clock setters store their values, and the
 * buffered channel ranges are checked against channel counts read at call time. Analog input
 * ranges are stored per channel, and the settings are saved with the device index written into
 * them. LastError carries the constructor's outcome and later errors to GetErrorCode, and Delete
 * stops the acquisition thread before the object is destroyed.
 */
#include "kvdevice/kv_device.h"

#include "common/device_settings_keys.h"
#include "common/driver_path.h"
#include "common/folders.h"
#include "common/leading_int.h"

// A name without ".ini" is read as a product name with an optional ",index"; any other name is a
// settings file path. LastError ends as the driver path status, unless the file fails to load or
// names no product.
KvDevice::KvDevice(const std::string& name) : DataEvent(std::make_unique<platform::AutoResetEvent>()) {
  std::string driverFile;
  // The status is not acted on here: both branches go on and store it only at their end, so a
  // driver that failed to resolve is still built.
  const KvError status = ResolveDriverPath(name, DriverFolder, driverFile);

  // ".ini" anywhere in the name picks the file branch, not only as its ending.
  if (name.find(".ini") == std::string::npos) {
    // The product is driverFile up to the first kDriverSuffix; if the suffix is absent, find gives
    // npos and the whole of driverFile is kept.
    const std::string product = driverFile.substr(0, driverFile.find(kDriverSuffix));
    IniData.SetValue(kDescriptionSection, kProductNameKey, product);
    const size_t comma = name.find(',');
    // Only the text after the first comma is read. With no comma the index is 0; with "name,2" the
    // leading integer of "2" is used, and the interim path below ends in "_2.ini".
    DeviceInx = comma == std::string::npos ? 0 : ReadLeadingInt(name.substr(comma + 1));
    // An interim path; a driver that knows its connection fields forms it anew.
    IniPath = DriverFolder + product + "_" + std::to_string(DeviceInx) + ".ini";
    // Marks that IniPath was made up here rather than given by the caller.
    NamedByProduct = true;
    // The driver path status is the only error this branch can report, since no file is read.
    LastError = status;
    return;
  }

  NamedByProduct = false;
  // Set before the load, so a failed load still leaves SaveDeviceSet a target.
  IniPath = name;
  // On failure DeviceInx and the product name stay as they were before, and the resolve status is
  // not kept.
  if (!IniData.Load(name)) {
    LastError = IniFileError;
    return;
  }
  // A missing or empty product name rejects the file, even if it loaded.
  if (IniData.GetValue(kDescriptionSection, kProductNameKey, "").empty()) {
    LastError = NoProductName;
    return;
  }
  // A file without the index key gives "0", so the index is 0.
  DeviceInx = ReadLeadingInt(IniData.GetValue(kDescriptionSection, kDeviceInxKey, "0"));
  LastError = status;
}

// Destroying a thread that was never joined ends the process, even one that has ended by
// itself as the base loop does; Delete has joined it already unless the object is deleted
// some other way.
KvDevice::~KvDevice() { KvDevice::StopDaqThread(); }

// The acquisition thread is stopped while the object is still whole: once the destructors
// run, the thread's virtual calls no longer reach the driver's class.
void KvDevice::Delete() {
  StopDaqThread();
  // Nothing may touch a member after this line. The object must have come from new, and every
  // pointer to it dangles afterwards.
  delete this;
}

// Network module group: answered only by drivers of network modules.
KvError KvDevice::WriteClientMac(const uint8_t*) { return NotImplemented; }
KvError KvDevice::WriteClientDaqSet() { return NotImplemented; }
KvError KvDevice::ResetClient() { return NotImplemented; }
KvError KvDevice::WtdGet(uint16_t*) { return NotImplemented; }
KvError KvDevice::WtdSet(uint16_t) { return NotImplemented; }
KvError KvDevice::WriteClientRtuParam(uint8_t, uint32_t, uint8_t, uint8_t) { return NotImplemented; }
KvError KvDevice::WriteClientNetInfo(const int*, const int*, const int*, int, int) { return NotImplemented; }
KvError KvDevice::WriteClientDhcpTimeS(uint8_t) { return NotImplemented; }
KvError KvDevice::ReadClientDoChRange(int*, int*) { return NotImplemented; }
KvError KvDevice::ReadClientDoInit(unsigned, uint8_t*) { return NotImplemented; }
KvError KvDevice::ReadClientRtuParam(uint8_t*, uint32_t*, uint8_t*, uint8_t*) { return NotImplemented; }
KvError KvDevice::ReadClientNetDNS(uint8_t*) { return NotImplemented; }
KvError KvDevice::ReadClientDhcpTimeS(uint8_t*) { return NotImplemented; }
KvError KvDevice::ReadClientSoftVersion(char*) { return NotImplemented; }
KvError KvDevice::ReadClientPruductName(char*) { return NotImplemented; }
KvError KvDevice::MDReadfn3(int, std::vector<uint8_t>&) { return NotImplemented; }
KvError KvDevice::MDWritefn16(int, const std::vector<uint8_t>&) { return NotImplemented; }
KvError KvDevice::ReadClientNetInfo(int*, int*, int*, int*, int*, int*) { return NotImplemented; }
// A driver that shares a serial port overrides both SerialOpen and SerialClose; the base opens and
// closes nothing.
KvError KvDevice::SerialOpen(void**) { return NotImplemented; }
KvError KvDevice::SerialClose() { return NotImplemented; }

// Everything else a device may lack.
KvError KvDevice::GetNeedConnect(uint32_t) { return NotSupported; }
KvError KvDevice::NeedConnect(bool) { return NotSupported; }
KvError KvDevice::GetDeviceInx(int*) { return NotSupported; }
KvError KvDevice::GetIpAddr(void*) { return NotSupported; }
KvError KvDevice::GetCmdPort(int*) { return NotSupported; }
KvError KvDevice::GetDataPort(int*) { return NotSupported; }
KvError KvDevice::GetDevDllVersion(char*) { return NotSupported; }
KvError KvDevice::AdReadOnce(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::AdGetRange(unsigned, int*) { return NotSupported; }
KvError KvDevice::SetDaqGroupFreq(double) { return NotSupported; }
KvError KvDevice::AdSetOversample(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::AdGetOverSample(uint32_t, void*) { return NotSupported; }
KvError KvDevice::GetDaqTriCount(int*) { return NotSupported; }
KvError KvDevice::GetDaqTriSource(int*) { return NotSupported; }
KvError KvDevice::GetDaqTriMode(int*) { return NotSupported; }
KvError KvDevice::GetDaqClkSource(int*) { return NotSupported; }
KvError KvDevice::DaqStart() { return NotSupported; }
KvError KvDevice::DaqStop() { return NotSupported; }
KvError KvDevice::HFGetCanReadBytesCount(uint32_t) { return NotSupported; }
KvError KvDevice::HFGetCanReadAndLostBytesCount(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::HFRead(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::GetDaqBytesCountPerTime(unsigned*) { return NotSupported; }
KvError KvDevice::GetDaqBytesCountPerS(uint32_t) { return NotSupported; }
KvError KvDevice::BufferAdGetData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::BufferCtGetData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::BufferEcGetCode(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::BufferIoGetCode(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::BufferDiGetCode(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DiReadOnce(int, int, uint8_t*) { return NotSupported; }
KvError KvDevice::CtSetModeAll(unsigned, const void*) { return NotSupported; }
KvError KvDevice::CtGetModeAll(unsigned, void*) { return NotSupported; }
KvError KvDevice::CtSetFreqBase(unsigned, double) { return NotSupported; }
KvError KvDevice::CtGetFreqBase(unsigned, void*) { return NotSupported; }
KvError KvDevice::CtSetFilter(unsigned, uint32_t) { return NotSupported; }
KvError KvDevice::CtGetFilter(unsigned, void*) { return NotSupported; }
KvError KvDevice::CtClearAll(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::CtGetFreqBaseRange(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::CtReadOnce(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::EcClear(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::EcReadOnce(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaSetOutMode(uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaGetOutMode(unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::DaWriteOnce(uint32_t, double) { return NotSupported; }
KvError KvDevice::DaFifoSetChRange(uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoGetChRange(unsigned, unsigned, void*) { return NotSupported; }
KvError KvDevice::DaFifoEnable(uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoWriteValue(uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoUsedSizeBC(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoGetMaxSizeBC(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoDataSizeBC(uint32_t) { return NotSupported; }
KvError KvDevice::DaSetFreq(uint32_t, double) { return NotSupported; }
KvError KvDevice::DaClkStart(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoSetAutoOutSizeBC(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaFifoGetAutoOutSizeBC(unsigned, void*) { return NotSupported; }
// A count with no failure channel: the not-supported code reaches the caller as a count.
int KvDevice::DaFifoGetGroupChMaxCount(unsigned) { return static_cast<int>(static_cast<uint32_t>(NotSupported)); }
KvError KvDevice::GetDeviceName(char*) { return NotSupported; }
KvError KvDevice::WriteDeviceName(unsigned, const char*) { return NotSupported; }
KvError KvDevice::GetSerialNo(char*) { return NotSupported; }
KvError KvDevice::WriteSerialNo(unsigned, const char*) { return NotSupported; }
KvError KvDevice::AdGetFifoBeginCh(void*) { return NotSupported; }
KvError KvDevice::AdGetFifoChCount(void*) { return NotSupported; }
KvError KvDevice::RomAdWriteZeroCodeI16(unsigned, uint32_t) { return NotSupported; }
KvError KvDevice::RomAdWriteFullCodeI16(unsigned, uint32_t) { return NotSupported; }
KvError KvDevice::RomAdWriteZeroCode(unsigned, double) { return NotSupported; }
KvError KvDevice::RomAdWriteFullCode(unsigned, double) { return NotSupported; }
KvError KvDevice::AdReadZeroFullCodeI16(unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::AdReadZeroFullCode(unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::AdReadZeroFullValue(unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::AdGetZeroFullValue(unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::DaSetWaveAmp(uint32_t, uint32_t, const void*, const void*, uint32_t) { return NotSupported; }
KvError KvDevice::DaGetWaveAmp(unsigned, unsigned, void*, void*) { return NotSupported; }
KvError KvDevice::RomDaSetPwlValue(uint32_t, unsigned, uint32_t, double) { return NotSupported; }
KvError KvDevice::RomDaGetPwlValue(unsigned, uint32_t, void*, void*) { return NotSupported; }
KvError KvDevice::DoWriteOnce(int, int, const uint8_t*) { return NotSupported; }
KvError KvDevice::GetDeviceInfo(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::ReadAllValueOnce(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::IoWriteOnce(uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::IoSetDirAll(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmSetCount(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmSetBaseClk(double, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmIsOver(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmSetPulse(uint32_t, double, double, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmSetPhase(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::PwmStartAll(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::SetGroupCount(uint32_t) { return NotSupported; }
KvError KvDevice::GetGroupCnt(uint32_t) { return NotSupported; }
KvError KvDevice::SetDataPort(uint32_t) { return NotSupported; }
KvError KvDevice::Reserved1(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::Reserved2(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::Reserved3(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::Reserved4(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::Outw(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::Reserved5(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::GetBaseAddr(uint32_t) { return NotSupported; }
KvError KvDevice::AdReset() { return NotSupported; }
KvError KvDevice::DaSetWaveAdj(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaGetWaveAdj(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::IoReadOnce(uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::RomDaGetPwlValueAll() { return NotSupported; }
KvError KvDevice::DaGetPwlValue(uint32_t, uint32_t, uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::DaEnableOut(uint32_t) { return NotSupported; }
KvError KvDevice::PwmGetMaxBaseClk(void*) { return NotSupported; }
KvError KvDevice::GetIniProductName(char*) { return NotSupported; }

// Channel counts.
int KvDevice::AdGetChMaxCount() { return 0; }
// With these zero counts, the base's Ct, Ec, Io and Di buffer range setters reject every range,
// since any first is >= 0.
int KvDevice::DiGetChMaxCount() { return 0; }
int KvDevice::DoGetChMaxCount() { return 0; }
int KvDevice::IoGetChMaxCount() { return 0; }
int KvDevice::CtGetChMaxCount() { return 0; }
int KvDevice::EcGetChMaxCount() { return 0; }
int KvDevice::PwmGetChMaxCount() { return 0; }
int KvDevice::DaGetChMaxCount() { return 0; }
int KvDevice::IoGetDirMaxCount() { return 0; }
int KvDevice::DaFifoGetGroupCount() { return 0; }

// Frequencies.
double KvDevice::GetDaqMinFreq() { return 0.0; }
double KvDevice::GetDaqMaxFreq() { return 0.0; }
double KvDevice::GetBaseFreq() { return 0.0; }
// Like DaFifoGetGroupChMaxCount, the not-supported code comes back as the value itself, here as a
// frequency.
double KvDevice::DaGetFreq(uint32_t) { return static_cast<double>(NotSupported); }
// The base's SetDaqGroupFreq leaves GroupFreq unchanged, so this returns whatever the field
// already holds.
double KvDevice::GetDaqGroupFreq() { return GroupFreq; }

// Trigger and clock settings are only stored; their getters stay unsupported.
KvError KvDevice::SetDaqTriCount(int count) {
  // Any int is taken; nothing here checks it against what the hardware offers.
  DaqTriCount = count;
  return Success;
}
KvError KvDevice::SetDaqTriSource(int source) {
  DaqTriSource = source;
  return Success;
}
KvError KvDevice::SetDaqTriMode(int mode) {
  DaqTriMode = mode;
  return Success;
}
KvError KvDevice::SetDaqClkSource(int source) {
  DaqClkSource = source;
  return Success;
}

// Channel ranges of buffered acquisition. The bound is asked at the time of the call, so a
// driver's own channel count applies.
KvError KvDevice::SetChannelRange(unsigned bound, unsigned first, unsigned count, unsigned& storedFirst,
                                  unsigned& storedCount) {
  // Written as count > bound - first so it cannot wrap: bound - first is only formed once first <
  // bound holds. For example, bound 8, first 6, count 3 gives 3 > 2 and fails, while count 2
  // passes. A count of 0 is accepted whenever first < bound. On failure, the stored pair keeps its
  // old values.
  if (first >= bound || count > bound - first) return InvalidArgument;
  storedFirst = first;
  storedCount = count;
  return Success;
}
KvError KvDevice::AdSetBufferChRange(unsigned first, unsigned count) {
  // Unlike the other four, the bound is the AdChCount field, not AdGetChMaxCount().
  return SetChannelRange(AdChCount, first, count, AdFirst, AdCount);
}
KvError KvDevice::CtSetBufferChRange(unsigned first, unsigned count) {
  return SetChannelRange(static_cast<unsigned>(CtGetChMaxCount()), first, count, CtFirst, CtCount);
}
KvError KvDevice::EcSetBufferChRange(unsigned first, unsigned count) {
  return SetChannelRange(static_cast<unsigned>(EcGetChMaxCount()), first, count, EcFirst, EcCount);
}
KvError KvDevice::IoSetBufferChRange(unsigned first, unsigned count) {
  return SetChannelRange(static_cast<unsigned>(IoGetChMaxCount()), first, count, IoFirst, IoCount);
}
KvError KvDevice::DiSetBufferChRange(unsigned first, unsigned count) {
  return SetChannelRange(static_cast<unsigned>(DiGetChMaxCount()), first, count, DiFirst, DiCount);
}

// Analog input ranges.
KvError KvDevice::AdSetRange(unsigned ch, int range) {
  // The channel is bounded by the size of AdRanges; the range value itself is stored without a
  // check.
  if (ch >= AdRanges.size()) return InvalidArgument;
  AdRanges[ch] = range;
  return Success;
}
int KvDevice::AdGetRangeCount() { return static_cast<int>(AdRangeCodes.size()); }
// An index past the end of AdRangeCodes yields 9 instead of an error, and AdGetRangeCount gives
// the valid bound.
int KvDevice::AdGetKvlabRange(unsigned index) { return index < AdRangeCodes.size() ? AdRangeCodes[index] : 9; }

// Device and settings.
KvError KvDevice::GetDeviceCount(int* count) {
  // A null pointer is accepted and still reports Success; the base always counts one device.
  if (count != nullptr) *count = 1;
  return Success;
}
int KvDevice::GetConnType() { return ConnType; }
std::string KvDevice::GetSerialPortName() { return {}; }
// LastError is atomic, so the acquisition thread and callers can write and read it concurrently.
KvError KvDevice::GetErrorCode() { return static_cast<KvError>(LastError.load()); }
// The base reads no settings; the constructor's IniData is all it keeps.
void KvDevice::LoadDeviceSet() {}

KvError KvDevice::SaveDeviceSet(const std::string& path) {
  // An empty path saves to IniPath, which for a product-named device is the interim path the
  // constructor formed.
  const std::string& target = path.empty() ? IniPath : path;
  // The current DeviceInx overwrites the file's index in IniData before saving, and stays in
  // IniData even if the save fails.
  IniData.SetValue(kDescriptionSection, kDeviceInxKey, std::to_string(DeviceInx));
  return IniData.Save(target) ? Success : IniFileError;
}

KvError KvDevice::Reserved6(uint32_t, uint32_t) { return NotSupported; }
KvError KvDevice::NetClose() { return NotSupported; }
