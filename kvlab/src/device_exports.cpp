// The device functions of the API: each checks the handle (and, where its documentation says so,
// further arguments) and calls one operation of the device behind the handle, returning its
// result unchanged. The frame keeps no state and takes no lock.
#define KVLAB_BUILDING_LIBRARY
#include "kvlab/kvlab.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// Argument checks compare unsigned 32-bit values, so a negative start or count fails every bound.
constexpr uint32_t Count(int n) { return static_cast<uint32_t>(n); }

// first + count <= bound, taken without wrap-around.
constexpr bool RangeFits(uint32_t bound, uint32_t first, uint32_t count) { return first < bound && count <= bound - first; }

// The longest device name or serial number text a device accepts.
constexpr unsigned kMaxIdentityLength = 20;

// A frequency function's answer to a null handle: the invalid-handle code as a double.
constexpr double kNullHandleFrequency = static_cast<double>(InvalidHandle);

}  // namespace

extern "C" {

// Network module settings

KVLAB_API KvError Kvlab_WriteClientMac(KvlabDevice* device, const uint8_t* mac) {
  // Every device function begins with this null check, so a null handle never reaches the device.
  // The remaining arguments, here the MAC bytes, go on unchecked, and the device's code is
  // returned as it comes.
  if (device == nullptr) return InvalidHandle;
  return device->WriteClientMac(mac);
}

KVLAB_API KvError Kvlab_WriteClientDaqSet(KvlabDevice* device) {
  // No argument beyond the handle is passed. What is written is left entirely to the device.
  if (device == nullptr) return InvalidHandle;
  return device->WriteClientDaqSet();
}

KVLAB_API KvError Kvlab_ResetClient(KvlabDevice* device) {
  if (device == nullptr) return InvalidHandle;
  return device->ResetClient();
}

KVLAB_API KvError Kvlab_WtdGet(KvlabDevice* device, uint16_t* value) {
  if (device == nullptr) return InvalidHandle;
  // A null out-pointer is refused before the device is called, so the device never gets one. The
  // setter below takes the value by copy and needs no such check.
  if (value == nullptr) return InvalidArgument;
  return device->WtdGet(value);
}

KVLAB_API KvError Kvlab_WtdSet(KvlabDevice* device, uint16_t value) {
  if (device == nullptr) return InvalidHandle;
  return device->WtdSet(value);
}

KVLAB_API KvError Kvlab_WriteClientRtuParam(KvlabDevice* device, uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits) {
  // slaveId, baud, parity and stopBits go on as given, with no range check here. A baud of 0 or an
  // unknown parity is for the device to refuse.
  if (device == nullptr) return InvalidHandle;
  return device->WriteClientRtuParam(slaveId, baud, parity, stopBits);
}

KVLAB_API KvError Kvlab_WriteClientNetInfo(KvlabDevice* device, const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort) {
  // The three address pointers are not checked for null in this frame. Both ports go to the device
  // as signed ints, unchanged.
  if (device == nullptr) return InvalidHandle;
  return device->WriteClientNetInfo(ip, mask, gateway, cmdPort, dataPort);
}

KVLAB_API KvError Kvlab_WriteClientDhcpTimeS(KvlabDevice* device, uint8_t seconds) {
  if (device == nullptr) return InvalidHandle;
  return device->WriteClientDhcpTimeS(seconds);
}

KVLAB_API KvError Kvlab_ReadClientDoChRange(KvlabDevice* device, int* first, int* count) {
  if (device == nullptr) return InvalidHandle;
  // Both out-pointers must be present. Returning InvalidArgument before the call leaves both
  // untouched.
  if (first == nullptr || count == nullptr) return InvalidArgument;
  return device->ReadClientDoChRange(first, count);
}

KVLAB_API KvError Kvlab_ReadClientDoInit(KvlabDevice* device, unsigned count, uint8_t* states) {
  if (device == nullptr) return InvalidHandle;
  // Only the buffer is checked. count is not compared with any channel count, so matching the
  // buffer's size to count is up to the caller.
  if (states == nullptr) return InvalidArgument;
  return device->ReadClientDoInit(count, states);
}

KVLAB_API KvError Kvlab_ReadClientRtuParam(KvlabDevice* device, uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits) {
  if (device == nullptr) return InvalidHandle;
  // All four out-pointers are checked together. A single null among them refuses the whole read
  // before the device is asked.
  if (slaveId == nullptr || baud == nullptr || parity == nullptr || stopBits == nullptr) return InvalidArgument;
  return device->ReadClientRtuParam(slaveId, baud, parity, stopBits);
}

KVLAB_API KvError Kvlab_ReadClientNetDNS(KvlabDevice* device, uint8_t* dns) {
  // Unlike the reads above, the DNS buffer is not checked here, and the device gets the pointer as
  // given.
  if (device == nullptr) return InvalidHandle;
  return device->ReadClientNetDNS(dns);
}

KVLAB_API KvError Kvlab_ReadClientDhcpTimeS(KvlabDevice* device, uint8_t* seconds) {
  if (device == nullptr) return InvalidHandle;
  return device->ReadClientDhcpTimeS(seconds);
}

KVLAB_API KvError Kvlab_ReadClientSoftVersion(KvlabDevice* device, char* text) {
  // The text buffer goes to the device without a null check, as in the product-name read below.
  if (device == nullptr) return InvalidHandle;
  return device->ReadClientSoftVersion(text);
}

KVLAB_API KvError Kvlab_ReadClientPruductName(KvlabDevice* device, char* text) {
  if (device == nullptr) return InvalidHandle;
  return device->ReadClientPruductName(text);
}

KVLAB_API KvError Kvlab_MDReadfn3(KvlabDevice* device, uint16_t address, uint8_t count, uint8_t* data) {
  if (device == nullptr) return InvalidHandle;
  // A null buffer is accepted only with a zero count, the one case in which nothing is copied.
  // With data null and count 3 the call stops here with InvalidArgument.
  if (data == nullptr && count > 0) return InvalidArgument;
  try {
    // The device works on a zeroed vector of count bytes rather than on the caller's memory. It
    // may resize that vector without overrunning data, and since count is a uint8_t the vector
    // starts at no more than 255 bytes.
    std::vector<uint8_t> block(count, 0);
    const KvError result = device->MDReadfn3(address, block);
    // The caller's buffer changes only on success, and never by more than it asked for.
    if (result == Success) std::copy_n(block.begin(), std::min<size_t>(count, block.size()), data);
    return result;
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}

KVLAB_API KvError Kvlab_MDWritefn16(KvlabDevice* device, uint16_t address, uint8_t count, const uint8_t* data) {
  if (device == nullptr) return InvalidHandle;
  // The same rule applies as for the read: null data passes only with count 0, which yields an
  // empty block.
  if (data == nullptr && count > 0) return InvalidArgument;
  try {
    // The caller's bytes are copied into a vector of exactly count bytes, so the device works on
    // its own copy and reads nothing past data + count.
    const std::vector<uint8_t> block(data, data + count);
    return device->MDWritefn16(address, block);
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}

KVLAB_API KvError Kvlab_ReadClientNetInfo(KvlabDevice* device, int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) {
  // No out-pointer is checked here. All six, mac included, go to the device as given.
  if (device == nullptr) return InvalidHandle;
  return device->ReadClientNetInfo(ip, mask, gateway, cmdPort, dataPort, mac);
}


// Device state, identity and settings

KVLAB_API KvError Kvlab_GetNeedConnect(KvlabDevice* device, uint32_t a1) {
  // a1 is passed on unchanged, and this frame gives it no meaning.
  if (device == nullptr) return InvalidHandle;
  return device->GetNeedConnect(a1);
}

KVLAB_API KvError Kvlab_GetDeviceInx(KvlabDevice* device, int* index) {
  if (device == nullptr) return InvalidHandle;
  // A null index gets InvalidArgument before the device is asked, so nothing is written.
  if (index == nullptr) return InvalidArgument;
  return device->GetDeviceInx(index);
}

KVLAB_API KvError Kvlab_GetIpAddr(KvlabDevice* device, void* address) {
  if (device == nullptr) return InvalidHandle;
  // address is untyped in this frame. The only check is against null, and its layout is left to
  // the device.
  if (address == nullptr) return InvalidArgument;
  return device->GetIpAddr(address);
}

KVLAB_API KvError Kvlab_GetCmdPort(KvlabDevice* device, int* port) {
  if (device == nullptr) return InvalidHandle;
  // This getter and the data-port one below refuse a null out-pointer with InvalidArgument before
  // calling the device.
  if (port == nullptr) return InvalidArgument;
  return device->GetCmdPort(port);
}

KVLAB_API KvError Kvlab_GetDataPort(KvlabDevice* device, int* port) {
  if (device == nullptr) return InvalidHandle;
  if (port == nullptr) return InvalidArgument;
  return device->GetDataPort(port);
}

KVLAB_API KvError Kvlab_GetDevDllVersion(KvlabDevice* device, char* text) {
  if (device == nullptr) return InvalidHandle;
  // A null text buffer here yields NoMemory rather than InvalidArgument. A caller testing for a
  // bad argument must therefore allow for both codes across the text reads.
  if (text == nullptr) return NoMemory;
  return device->GetDevDllVersion(text);
}

KVLAB_API KvError Kvlab_SaveDeviceSet(KvlabDevice* device, const char* path) {
  if (device == nullptr) return InvalidHandle;
  // A null path becomes an empty string before the call, so null and "" reach the device alike.
  // Building that string is the step whose allocation failure becomes NoMemory.
  try {
    // An empty path makes the device write its own settings file.
    const std::string text = path != nullptr ? path : "";
    return device->SaveDeviceSet(text);
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}

KVLAB_API KvError Kvlab_GetDeviceName(KvlabDevice* device, char* text) {
  if (device == nullptr) return InvalidHandle;
  if (text == nullptr) return InvalidArgument;
  return device->GetDeviceName(text);
}

KVLAB_API KvError Kvlab_WriteDeviceName(KvlabDevice* device, unsigned length, const char* text) {
  if (device == nullptr) return InvalidHandle;
  // The name must be 1 to kMaxIdentityLength (20) bytes long: length 0 or 21 is refused and 20
  // passes. Only length is checked, not whether text really holds that many bytes.
  if (length == 0 || length > kMaxIdentityLength || text == nullptr) return InvalidArgument;
  return device->WriteDeviceName(length, text);
}

KVLAB_API KvError Kvlab_GetSerialNo(KvlabDevice* device, char* text) {
  if (device == nullptr) return InvalidHandle;
  if (text == nullptr) return InvalidArgument;
  return device->GetSerialNo(text);
}

KVLAB_API KvError Kvlab_WriteSerialNo(KvlabDevice* device, unsigned length, const char* text) {
  if (device == nullptr) return InvalidHandle;
  // Unlike the device name, a zero length is passed on to the device here. The upper bound is the
  // same 20 bytes, so 21 is refused.
  if (length > kMaxIdentityLength || text == nullptr) return InvalidArgument;
  return device->WriteSerialNo(length, text);
}

KVLAB_API KvError Kvlab_GetDeviceInfo(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  // a1 and a2 go on as plain words. Whatever the device does with them comes back only as its
  // code.
  return device->GetDeviceInfo(a1, a2);
}

KVLAB_API KvError Kvlab_SetDataPort(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->SetDataPort(a1);
}

KVLAB_API KvError Kvlab_Outw(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->Outw(a1, a2);
}

KVLAB_API KvError Kvlab_GetBaseAddr(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->GetBaseAddr(a1);
}

KVLAB_API KvError Kvlab_GetErrorCode(KvlabDevice* device) {
  if (device == nullptr) return InvalidHandle;
  return device->GetErrorCode();
}

KVLAB_API KvError Kvlab_GetIniProductName(KvlabDevice* device, char* text) {
  // text is handed to the device without a null check.
  if (device == nullptr) return InvalidHandle;
  return device->GetIniProductName(text);
}


// Channel counts (results are counts, not codes)

KVLAB_API int Kvlab_AdGetChMaxCount(KvlabDevice* device) {
  // A null handle reports zero channels rather than an error code, so a caller looping up to this
  // count does nothing. Each count below does the same, except the I/O direction count.
  if (device == nullptr) return 0;
  return device->AdGetChMaxCount();
}

KVLAB_API int Kvlab_DiGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->DiGetChMaxCount();
}

KVLAB_API int Kvlab_DoGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->DoGetChMaxCount();
}

KVLAB_API int Kvlab_IoGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->IoGetChMaxCount();
}

KVLAB_API int Kvlab_CtGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->CtGetChMaxCount();
}

KVLAB_API int Kvlab_EcGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->EcGetChMaxCount();
}

KVLAB_API int Kvlab_PwmGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->PwmGetChMaxCount();
}

KVLAB_API int Kvlab_DaGetChMaxCount(KvlabDevice* device) {
  if (device == nullptr) return 0;
  return device->DaGetChMaxCount();
}

KVLAB_API int Kvlab_IoGetDirMaxCount(KvlabDevice* device) {
  // Unlike the channel counts above, a null handle here returns InvalidHandle cast to int rather
  // than 0. The result is therefore a count only when the handle is valid.
  if (device == nullptr) return static_cast<int>(InvalidHandle);
  return device->IoGetDirMaxCount();
}


// Digital inputs and outputs

KVLAB_API KvError Kvlab_IoSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count) {
  // first and count go to the device unchecked. Each buffered channel range in this file (I/O, DI,
  // AD, counter, encoder) is set this way.
  if (device == nullptr) return InvalidHandle;
  return device->IoSetBufferChRange(first, count);
}

KVLAB_API KvError Kvlab_DiSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count) {
  if (device == nullptr) return InvalidHandle;
  return device->DiSetBufferChRange(first, count);
}

KVLAB_API KvError Kvlab_DiReadOnce(KvlabDevice* device, int start, int count, uint8_t* states) {
  if (device == nullptr) return InvalidHandle;
  // The channel count is read from the device on each call, and start and count are cast to
  // unsigned. With 16 inputs, start 12 and count 4 fit (12 < 16 and 4 <= 16 - 12), but count 5
  // does not. Start -1 becomes 4294967295 and fails, and start 16 fails even with count 0.
  if (!RangeFits(Count(device->DiGetChMaxCount()), Count(start), Count(count))) return InvalidArgument;
  return device->DiReadOnce(start, count, states);
}

KVLAB_API KvError Kvlab_DoWriteOnce(KvlabDevice* device, int start, int count, const uint8_t* states) {
  if (device == nullptr) return InvalidHandle;
  // This is the same bound as the input read, taken against the output channel count, which is
  // also read fresh from the device.
  if (!RangeFits(Count(device->DoGetChMaxCount()), Count(start), Count(count))) return InvalidArgument;
  return device->DoWriteOnce(start, count, states);
}

KVLAB_API KvError Kvlab_IoWriteOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (device == nullptr) return InvalidHandle;
  // The three words are passed unchanged, and no channel bound is taken here.
  return device->IoWriteOnce(a1, a2, a3);
}

KVLAB_API KvError Kvlab_IoSetDirAll(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->IoSetDirAll(a1, a2);
}

KVLAB_API KvError Kvlab_IoReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (device == nullptr) return InvalidHandle;
  return device->IoReadOnce(a1, a2, a3);
}


// Analog input

KVLAB_API KvError Kvlab_AdReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  // a1 to a4 go to the device as they are.
  return device->AdReadOnce(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_AdSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count) {
  if (device == nullptr) return InvalidHandle;
  return device->AdSetBufferChRange(first, count);
}

KVLAB_API KvError Kvlab_AdSetRange(KvlabDevice* device, unsigned ch, int range) {
  // Neither ch nor range is checked here; the setter leaves both to the device. The getter below
  // does check ch.
  if (device == nullptr) return InvalidHandle;
  return device->AdSetRange(ch, range);
}

KVLAB_API KvError Kvlab_AdGetRange(KvlabDevice* device, unsigned ch, int* range) {
  if (device == nullptr) return InvalidHandle;
  // Here a null out-pointer and a channel at or past AdGetChMaxCount both return InvalidHandle,
  // the same code as a null handle.
  if (range == nullptr) return InvalidHandle;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidHandle;
  return device->AdGetRange(ch, range);
}

KVLAB_API KvError Kvlab_AdSetOversample(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->AdSetOversample(a1, a2);
}

KVLAB_API KvError Kvlab_AdGetOverSample(KvlabDevice* device, uint32_t a1, void* out) {
  if (device == nullptr) return InvalidHandle;
  // As in the range read, a null out-pointer returns InvalidHandle. The FIFO channel-count read
  // below returns InvalidArgument for the same case.
  if (out == nullptr) return InvalidHandle;
  return device->AdGetOverSample(a1, out);
}

KVLAB_API KvError Kvlab_AdGetFifoBeginCh(KvlabDevice* device, void* out) {
  if (device == nullptr) return InvalidHandle;
  if (out == nullptr) return InvalidHandle;
  return device->AdGetFifoBeginCh(out);
}

KVLAB_API KvError Kvlab_AdGetFifoChCount(KvlabDevice* device, void* out) {
  if (device == nullptr) return InvalidHandle;
  if (out == nullptr) return InvalidArgument;
  return device->AdGetFifoChCount(out);
}

KVLAB_API KvError Kvlab_RomAdWriteZeroCodeI16(KvlabDevice* device, unsigned ch, uint32_t code) {
  if (device == nullptr) return InvalidHandle;
  // ch must be below the AD channel count read from the device: with 8 channels, 0 to 7 pass and 8
  // fails. The same bound guards each of the four calibration writes, whether the code is a 32-bit
  // word or a double.
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->RomAdWriteZeroCodeI16(ch, code);
}

KVLAB_API KvError Kvlab_RomAdWriteFullCodeI16(KvlabDevice* device, unsigned ch, uint32_t code) {
  if (device == nullptr) return InvalidHandle;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->RomAdWriteFullCodeI16(ch, code);
}

KVLAB_API KvError Kvlab_RomAdWriteZeroCode(KvlabDevice* device, unsigned ch, double code) {
  if (device == nullptr) return InvalidHandle;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->RomAdWriteZeroCode(ch, code);
}

KVLAB_API KvError Kvlab_RomAdWriteFullCode(KvlabDevice* device, unsigned ch, double code) {
  if (device == nullptr) return InvalidHandle;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->RomAdWriteFullCode(ch, code);
}

KVLAB_API KvError Kvlab_AdReadZeroFullCodeI16(KvlabDevice* device, unsigned ch, void* zero, void* full) {
  if (device == nullptr) return InvalidHandle;
  // Both out-pointers are checked before the channel, so a null pointer gives InvalidArgument even
  // when the channel is also out of range. In either case the device is not called.
  if (zero == nullptr || full == nullptr) return InvalidArgument;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->AdReadZeroFullCodeI16(ch, zero, full);
}

KVLAB_API KvError Kvlab_AdGetZeroFullAll(KvlabDevice* device, unsigned ch, void* zeroCode, void* fullCode, void* zeroValue,
                                        void* fullValue) {
  if (device == nullptr) return InvalidHandle;
  if (zeroCode == nullptr || fullCode == nullptr || zeroValue == nullptr || fullValue == nullptr) return InvalidArgument;
  // All four out-pointers and the channel are checked first, so neither device read runs unless
  // both may. The values are then read before the codes, and a failing value read does not stop
  // the code read.
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  // Only the code read decides the result.
  device->AdReadZeroFullValue(ch, zeroValue, fullValue);
  return device->AdReadZeroFullCode(ch, zeroCode, fullCode);
}

KVLAB_API KvError Kvlab_AdGetZeroFullValue(KvlabDevice* device, unsigned ch, void* zero, void* full) {
  if (device == nullptr) return InvalidHandle;
  if (zero == nullptr || full == nullptr) return InvalidArgument;
  if (ch >= Count(device->AdGetChMaxCount())) return InvalidArgument;
  return device->AdGetZeroFullValue(ch, zero, full);
}

KVLAB_API int Kvlab_AdGetRangeCount(KvlabDevice* device) {
  if (device == nullptr) return static_cast<int>(InvalidHandle);
  return device->AdGetRangeCount();
}

KVLAB_API int Kvlab_AdGetKvlabRange(KvlabDevice* device, unsigned index) {
  // index is passed on without a check against AdGetRangeCount.
  if (device == nullptr) return static_cast<int>(InvalidHandle);
  return device->AdGetKvlabRange(index);
}

KVLAB_API KvError Kvlab_AdReset(KvlabDevice* device) {
  // A null handle here returns InvalidArgument rather than InvalidHandle.
  if (device == nullptr) return InvalidArgument;
  return device->AdReset();
}


// Analog output

KVLAB_API KvError Kvlab_DaGetPwlCount(KvlabDevice* device, int* count) {
  if (device == nullptr) return InvalidHandle;
  // count reaches the device without a null check. The PWL code read below likewise passes point,
  // count and codes unchecked.
  return device->DaGetPwlCount(count);
}

KVLAB_API KvError Kvlab_DaGetPwlCode(KvlabDevice* device, unsigned point, unsigned count, int* codes) {
  if (device == nullptr) return InvalidHandle;
  return device->DaGetPwlCode(point, count, codes);
}

KVLAB_API KvError Kvlab_DaSetOutMode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (device == nullptr) return InvalidHandle;
  return device->DaSetOutMode(a1, a2, a3);
}

KVLAB_API KvError Kvlab_DaGetOutMode(KvlabDevice* device, unsigned ch, void* out1, void* out2) {
  if (device == nullptr) return InvalidHandle;
  if (out1 == nullptr || out2 == nullptr) return InvalidArgument;
  // The out-pointers are checked first, then ch against the DA channel count from the device. With
  // 4 channels, ch 4 fails.
  if (ch >= Count(device->DaGetChMaxCount())) return InvalidArgument;
  return device->DaGetOutMode(ch, out1, out2);
}

KVLAB_API KvError Kvlab_DaWriteOnce(KvlabDevice* device, uint32_t ch, double value) {
  if (device == nullptr) return InvalidHandle;
  // The value goes on as a double, with no check against the channel's output span.
  return device->DaWriteOnce(ch, value);
}

KVLAB_API int Kvlab_DaFifoGetGroupCount(KvlabDevice* device) {
  if (device == nullptr) return static_cast<int>(InvalidHandle);
  return device->DaFifoGetGroupCount();
}

KVLAB_API KvError Kvlab_DaFifoSetChRange(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoSetChRange(a1, a2, a3);
}

KVLAB_API KvError Kvlab_DaFifoGetChRange(KvlabDevice* device, unsigned group, unsigned n, void* out) {
  if (device == nullptr) return InvalidHandle;
  if (out == nullptr) return InvalidArgument;
  // The group is checked before its channel maximum is asked for, so DaFifoGetGroupChMaxCount sees
  // only a valid group here. n may equal that maximum: with 2 groups and 8 channels in group 1,
  // group 1 with n 8 passes, n 9 fails, and group 2 fails.
  if (group >= Count(device->DaFifoGetGroupCount())) return InvalidArgument;
  if (n > Count(device->DaFifoGetGroupChMaxCount(group))) return InvalidArgument;
  return device->DaFifoGetChRange(group, n, out);
}

KVLAB_API KvError Kvlab_DaFifoEnable(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoEnable(a1);
}

KVLAB_API KvError Kvlab_DaFifoWriteValue(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoWriteValue(a1, a2, a3);
}

KVLAB_API KvError Kvlab_DaFifoUsedSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoUsedSizeBC(a1, a2);
}

KVLAB_API KvError Kvlab_DaFifoGetMaxSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoGetMaxSizeBC(a1, a2);
}

KVLAB_API KvError Kvlab_DaFifoDataSizeBC(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoDataSizeBC(a1);
}

KVLAB_API KvError Kvlab_DaSetFreq(KvlabDevice* device, uint32_t ch, double frequency) {
  // Channel and frequency reach the device unchecked. The getter below answers a null handle with
  // kNullHandleFrequency, because a double return cannot carry a KvError.
  if (device == nullptr) return InvalidHandle;
  return device->DaSetFreq(ch, frequency);
}

KVLAB_API double Kvlab_DaGetFreq(KvlabDevice* device, uint32_t ch) {
  if (device == nullptr) return kNullHandleFrequency;
  return device->DaGetFreq(ch);
}

KVLAB_API KvError Kvlab_DaClkStart(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->DaClkStart(a1, a2);
}

KVLAB_API KvError Kvlab_DaFifoSetAutoOutSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->DaFifoSetAutoOutSizeBC(a1, a2);
}

KVLAB_API KvError Kvlab_DaFifoGetAutoOutSizeBC(KvlabDevice* device, unsigned group, void* out) {
  if (device == nullptr) return InvalidHandle;
  if (out == nullptr) return InvalidArgument;
  // Only the group is bounded, by the FIFO group count read from the device. With 2 groups, group
  // 2 is refused.
  if (group >= Count(device->DaFifoGetGroupCount())) return InvalidArgument;
  return device->DaFifoGetAutoOutSizeBC(group, out);
}

KVLAB_API int Kvlab_DaFifoGetGroupChMaxCount(KvlabDevice* device, unsigned group) {
  // group is not checked here against DaFifoGetGroupCount, unlike in the two FIFO getters that do
  // bound it.
  if (device == nullptr) return static_cast<int>(InvalidHandle);
  return device->DaFifoGetGroupChMaxCount(group);
}

KVLAB_API KvError Kvlab_DaSetWaveAmp(KvlabDevice* device, uint32_t a1, uint32_t a2, const void* p3, const void* p4, uint32_t a5) {
  if (device == nullptr) return InvalidHandle;
  // Both pointer arguments must be non-null. The word arguments pass through as given.
  if (p3 == nullptr || p4 == nullptr) return InvalidArgument;
  return device->DaSetWaveAmp(a1, a2, p3, p4, a5);
}

KVLAB_API KvError Kvlab_DaGetWaveAmp(KvlabDevice* device, unsigned first, unsigned n, void* out1, void* out2) {
  if (device == nullptr) return InvalidHandle;
  // n of 0 is refused before the range test, because that test alone would let it pass. With 4
  // channels, first 2 and n 2 fit, n 3 fails since 3 > 4 - 2, and first 4 fails whatever n is.
  if (out1 == nullptr || out2 == nullptr || n == 0) return InvalidArgument;
  if (!RangeFits(Count(device->DaGetChMaxCount()), first, n)) return InvalidArgument;
  return device->DaGetWaveAmp(first, n, out1, out2);
}

KVLAB_API KvError Kvlab_RomDaSetPwlValue(KvlabDevice* device, uint32_t a1, unsigned ch, uint32_t a2, double value) {
  if (device == nullptr) return InvalidHandle;
  // Only ch is bounded here. a1, a2 and value pass through unchanged.
  if (ch >= Count(device->DaGetChMaxCount())) return InvalidArgument;
  return device->RomDaSetPwlValue(a1, ch, a2, value);
}

KVLAB_API KvError Kvlab_RomDaGetPwlValue(KvlabDevice* device, unsigned ch, uint32_t a1, void* out1, void* out2) {
  if (device == nullptr) return InvalidHandle;
  if (out1 == nullptr || out2 == nullptr) return InvalidArgument;
  if (ch >= Count(device->DaGetChMaxCount())) return InvalidArgument;
  return device->RomDaGetPwlValue(ch, a1, out1, out2);
}

KVLAB_API KvError Kvlab_DaSetWaveAdj(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->DaSetWaveAdj(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_DaGetWaveAdj(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->DaGetWaveAdj(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_RomDaGetPwlValueAll(KvlabDevice* device) {
  // Nothing beyond the handle is passed, so the device carries out the whole read.
  if (device == nullptr) return InvalidHandle;
  return device->RomDaGetPwlValueAll();
}

KVLAB_API KvError Kvlab_DaGetPwlValue(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->DaGetPwlValue(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_DaEnableOut(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->DaEnableOut(a1);
}


// Counters and encoders

KVLAB_API KvError Kvlab_CtSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count) {
  if (device == nullptr) return InvalidHandle;
  return device->CtSetBufferChRange(first, count);
}

KVLAB_API KvError Kvlab_EcSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count) {
  if (device == nullptr) return InvalidHandle;
  return device->EcSetBufferChRange(first, count);
}

KVLAB_API KvError Kvlab_CtSetModeAll(KvlabDevice* device, unsigned n, const void* modes) {
  if (device == nullptr) return InvalidHandle;
  if (modes == nullptr) return InvalidArgument;
  // n may equal the counter channel count but not exceed it: with 4 counters, n 4 passes and 5
  // fails, while n 0 passes on to the device. modes is checked for null only, not for size.
  if (n > Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtSetModeAll(n, modes);
}

KVLAB_API KvError Kvlab_CtGetModeAll(KvlabDevice* device, unsigned n, void* modes) {
  if (device == nullptr) return InvalidHandle;
  if (modes == nullptr) return InvalidArgument;
  if (n > Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtGetModeAll(n, modes);
}

KVLAB_API KvError Kvlab_CtSetFreqBase(KvlabDevice* device, unsigned ch, double freqBase) {
  if (device == nullptr) return InvalidHandle;
  // Each per-channel counter setting needs ch below CtGetChMaxCount. The setters check only ch,
  // and the getters check the out-pointer first, then ch.
  if (ch >= Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtSetFreqBase(ch, freqBase);
}

KVLAB_API KvError Kvlab_CtGetFreqBase(KvlabDevice* device, unsigned ch, void* freqBase) {
  if (device == nullptr) return InvalidHandle;
  if (freqBase == nullptr) return InvalidArgument;
  if (ch >= Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtGetFreqBase(ch, freqBase);
}

KVLAB_API KvError Kvlab_CtSetFilter(KvlabDevice* device, unsigned ch, uint32_t filter) {
  if (device == nullptr) return InvalidHandle;
  if (ch >= Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtSetFilter(ch, filter);
}

KVLAB_API KvError Kvlab_CtGetFilter(KvlabDevice* device, unsigned ch, void* filter) {
  if (device == nullptr) return InvalidHandle;
  if (filter == nullptr) return InvalidArgument;
  if (ch >= Count(device->CtGetChMaxCount())) return InvalidArgument;
  return device->CtGetFilter(ch, filter);
}

KVLAB_API KvError Kvlab_CtClearAll(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->CtClearAll(a1, a2);
}

KVLAB_API KvError Kvlab_CtGetFreqBaseRange(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->CtGetFreqBaseRange(a1, a2);
}

KVLAB_API KvError Kvlab_CtReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->CtReadOnce(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_EcClear(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  // Kvlab_EcClearAll is this very function under a second symbol, so any change here changes both
  // exports.
  return device->EcClear(a1, a2);
}

// One function under two names.
KVLAB_API KvError Kvlab_EcClearAll(KvlabDevice* device, uint32_t a1, uint32_t a2) __attribute__((alias("Kvlab_EcClear")));

KVLAB_API KvError Kvlab_EcReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->EcReadOnce(a1, a2, a3, a4);
}


// PWM outputs

KVLAB_API KvError Kvlab_PwmSetCount(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  // The PWM functions pass every word and double through, and none is checked against
  // PwmGetChMaxCount here.
  if (device == nullptr) return InvalidHandle;
  return device->PwmSetCount(a1, a2);
}

KVLAB_API KvError Kvlab_PwmSetBaseClk(KvlabDevice* device, double a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->PwmSetBaseClk(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_PwmIsOver(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->PwmIsOver(a1, a2);
}

KVLAB_API KvError Kvlab_PwmSetPulse(KvlabDevice* device, uint32_t a1, double a2, double a3, uint32_t a4, uint32_t a5) {
  if (device == nullptr) return InvalidHandle;
  return device->PwmSetPulse(a1, a2, a3, a4, a5);
}

KVLAB_API KvError Kvlab_PwmSetPhase(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->PwmSetPhase(a1, a2);
}

KVLAB_API KvError Kvlab_PwmStartAll(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->PwmStartAll(a1, a2);
}

KVLAB_API KvError Kvlab_PwmGetMaxBaseClk(KvlabDevice* device, void* out) {
  if (device == nullptr) return InvalidHandle;
  if (out == nullptr) return InvalidArgument;
  return device->PwmGetMaxBaseClk(out);
}


// Acquisition and buffered data

KVLAB_API KvError Kvlab_SetDaqGroupFreq(KvlabDevice* device, double frequency) {
  if (device == nullptr) return InvalidHandle;
  // The frequency goes on as set. The limits reported by GetDaqMinFreq and GetDaqMaxFreq are not
  // applied in this frame.
  return device->SetDaqGroupFreq(frequency);
}

KVLAB_API double Kvlab_GetDaqGroupFreq(KvlabDevice* device) {
  if (device == nullptr) return kNullHandleFrequency;
  return device->GetDaqGroupFreq();
}

KVLAB_API KvError Kvlab_SetDaqTriCount(KvlabDevice* device, int count) {
  if (device == nullptr) return InvalidHandle;
  return device->SetDaqTriCount(count);
}

KVLAB_API KvError Kvlab_GetDaqTriCount(KvlabDevice* device, int* count) {
  if (device == nullptr) return InvalidHandle;
  // In these acquisition getters a null out-pointer returns InvalidHandle, the same code as a null
  // handle.
  if (count == nullptr) return InvalidHandle;
  return device->GetDaqTriCount(count);
}

KVLAB_API KvError Kvlab_SetDaqTriSource(KvlabDevice* device, int source) {
  if (device == nullptr) return InvalidHandle;
  return device->SetDaqTriSource(source);
}

KVLAB_API KvError Kvlab_GetDaqTriSource(KvlabDevice* device, int* source) {
  if (device == nullptr) return InvalidHandle;
  if (source == nullptr) return InvalidHandle;
  return device->GetDaqTriSource(source);
}

KVLAB_API KvError Kvlab_SetDaqTriMode(KvlabDevice* device, int mode) {
  if (device == nullptr) return InvalidHandle;
  return device->SetDaqTriMode(mode);
}

KVLAB_API KvError Kvlab_GetDaqTriMode(KvlabDevice* device, int* mode) {
  if (device == nullptr) return InvalidHandle;
  if (mode == nullptr) return InvalidHandle;
  return device->GetDaqTriMode(mode);
}

KVLAB_API KvError Kvlab_SetDaqClkSource(KvlabDevice* device, int source) {
  if (device == nullptr) return InvalidHandle;
  return device->SetDaqClkSource(source);
}

KVLAB_API KvError Kvlab_GetDaqClkSource(KvlabDevice* device, int* source) {
  if (device == nullptr) return InvalidHandle;
  if (source == nullptr) return InvalidHandle;
  return device->GetDaqClkSource(source);
}

KVLAB_API KvError Kvlab_DaqStart(KvlabDevice* device) {
  // Start and stop go straight to the device. This frame keeps no record of whether acquisition is
  // running, so a second start or stop is for the device to handle.
  if (device == nullptr) return InvalidHandle;
  return device->DaqStart();
}

KVLAB_API KvError Kvlab_DaqStop(KvlabDevice* device) {
  if (device == nullptr) return InvalidHandle;
  return device->DaqStop();
}

KVLAB_API KvError Kvlab_HFGetCanReadBytesCount(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->HFGetCanReadBytesCount(a1);
}

KVLAB_API KvError Kvlab_HFGetCanReadAndLostBytesCount(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->HFGetCanReadAndLostBytesCount(a1, a2);
}

KVLAB_API KvError Kvlab_HFRead(KvlabDevice* device, uint32_t a1, uint32_t a2) {
  if (device == nullptr) return InvalidHandle;
  return device->HFRead(a1, a2);
}

KVLAB_API KvError Kvlab_SFGetCanReadBytesCount(KvlabDevice* device, unsigned* count) {
  if (device == nullptr) return InvalidHandle;
  // The out-pointer is not checked here. The read below passes size, buffer and got unchanged as
  // well.
  return device->SFGetCanReadBytesCount(count);
}

KVLAB_API KvError Kvlab_SFRead(KvlabDevice* device, unsigned size, void* buffer, unsigned* got) {
  if (device == nullptr) return InvalidHandle;
  return device->SFRead(size, buffer, got);
}

KVLAB_API KvError Kvlab_GetDaqBytesCountPerTime(KvlabDevice* device, unsigned* bytesPerGroup) {
  if (device == nullptr) return InvalidHandle;
  return device->GetDaqBytesCountPerTime(bytesPerGroup);
}

KVLAB_API KvError Kvlab_GetDaqBytesCountPerS(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->GetDaqBytesCountPerS(a1);
}

KVLAB_API KvError Kvlab_BufferAdGetData(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) {
  if (device == nullptr) return InvalidHandle;
  return device->BufferAdGetData(a1, a2, a3, a4, a5, a6);
}

KVLAB_API KvError Kvlab_BufferCtGetData(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) {
  if (device == nullptr) return InvalidHandle;
  return device->BufferCtGetData(a1, a2, a3, a4, a5, a6);
}

KVLAB_API KvError Kvlab_BufferEcGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) {
  if (device == nullptr) return InvalidHandle;
  return device->BufferEcGetCode(a1, a2, a3, a4, a5);
}

KVLAB_API KvError Kvlab_BufferIoGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->BufferIoGetCode(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_BufferDiGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  if (device == nullptr) return InvalidHandle;
  return device->BufferDiGetCode(a1, a2, a3, a4);
}

KVLAB_API KvError Kvlab_BufferGetGcFromBc(KvlabDevice* device, unsigned byteCount, unsigned* groupCount) {
  // byteCount goes on as given, and groupCount is not checked for null.
  if (device == nullptr) return InvalidHandle;
  return device->BufferGetGcFromBc(byteCount, groupCount);
}

KVLAB_API KvError Kvlab_ReadAllValueOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) {
  if (device == nullptr) return InvalidHandle;
  // The device call's result is not examined, so any non-null handle gets Success whatever the
  // read did.
  device->ReadAllValueOnce(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
  return Success;
}

KVLAB_API double Kvlab_GetDaqMinFreq(KvlabDevice* device) {
  // With a null handle each of these three frequency queries returns the invalid-handle code as a
  // double. A caller must tell that value apart from a real frequency.
  if (device == nullptr) return kNullHandleFrequency;
  return device->GetDaqMinFreq();
}

KVLAB_API double Kvlab_GetDaqMaxFreq(KvlabDevice* device) {
  if (device == nullptr) return kNullHandleFrequency;
  return device->GetDaqMaxFreq();
}

KVLAB_API double Kvlab_GetBaseFreq(KvlabDevice* device) {
  if (device == nullptr) return kNullHandleFrequency;
  return device->GetBaseFreq();
}

KVLAB_API KvError Kvlab_SetGroupCount(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  // a1 reaches the device unchanged, and the getter below passes its word the same way.
  return device->SetGroupCount(a1);
}

KVLAB_API KvError Kvlab_GetGroupCnt(KvlabDevice* device, uint32_t a1) {
  if (device == nullptr) return InvalidHandle;
  return device->GetGroupCnt(a1);
}

}  // extern "C"
