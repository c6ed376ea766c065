/*
 * Declares the abstract class through which kvlab drives a device: 162 pure virtual operations,
 * each numbered by its slot in a comment, and no data members. Nearly all of them return a KvError
 * code and pass their results back through pointer or reference arguments. A few return a count, a
 * frequency or a port name directly, and LoadDeviceSet and Delete return nothing. A driver
 * implements the operations, in practice by deriving from KvDevice, and hands the object out
 * through its factory as a KvDeviceI pointer. Every special member is protected, so outside code
 * can neither create, copy, assign nor destroy an object through this type.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kvdevice/kv_error.h"

// The device interface: the binary contract between kvlab and every driver plug-in. kvlab
// calls each operation through the object's table of virtual functions, by its place in this
// declaration, so no operation may ever be inserted, removed or moved. Argument names are
// free. Arguments shown as plain uint32_t values (a1, a2, ...) and untyped pointers have no
// fixed meaning: only the base class's not-supported defaults receive them.
//
// Standard-library strings and byte vectors cross this boundary, so kvlab and the drivers are
// built with one compiler and standard library and share one allocator.
//
// There is no destructor: a device is released only by its own Delete(), which frees it inside
// the driver that made it.
class KvDeviceI {
 public:
  // Network module group: module settings, register blocks and the serial connection.
  /*   1 */ virtual KvError WriteClientMac(const uint8_t* mac) = 0;
  /*   2 */ virtual KvError WriteClientDaqSet() = 0;
  /*   3 */ virtual KvError ResetClient() = 0;
  /*   4 */ virtual KvError WtdGet(uint16_t* value) = 0;
  /*   5 */ virtual KvError WtdSet(uint16_t value) = 0;
  /*   6 */ virtual KvError WriteClientRtuParam(uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits) = 0;
  /*   7 */ virtual KvError WriteClientNetInfo(const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort) = 0;
  /*   8 */ virtual KvError WriteClientDhcpTimeS(uint8_t seconds) = 0;
  /*   9 */ virtual KvError ReadClientDoChRange(int* first, int* count) = 0;
  /*  10 */ virtual KvError ReadClientDoInit(unsigned count, uint8_t* states) = 0;
  /*  11 */ virtual KvError ReadClientRtuParam(uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits) = 0;
  /*  12 */ virtual KvError ReadClientNetDNS(uint8_t* dns) = 0;
  /*  13 */ virtual KvError ReadClientDhcpTimeS(uint8_t* seconds) = 0;
  /*  14 */ virtual KvError ReadClientSoftVersion(char* text) = 0;
  /*  15 */ virtual KvError ReadClientPruductName(char* text) = 0;
  /*  16 */ virtual KvError MDReadfn3(int address, std::vector<uint8_t>& data) = 0;
  /*  17 */ virtual KvError MDWritefn16(int address, const std::vector<uint8_t>& data) = 0;
  /*  18 */ virtual KvError ReadClientNetInfo(int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac) = 0;
  /*  19 */ virtual KvError SerialOpen(void** sharedConnection) = 0;
  /*  20 */ virtual KvError SerialClose() = 0;
  /*  21 */ virtual std::string GetSerialPortName() = 0;
  /*  22 */ virtual int GetConnType() = 0;
  /*  23 */ virtual KvError GetNeedConnect(uint32_t a1) = 0;
  /*  24 */ virtual KvError NeedConnect(bool connect) = 0;
  /*  25 */ virtual KvError DaGetPwlCount(int* count) = 0;
  /*  26 */ virtual KvError DaGetPwlCode(unsigned point, unsigned count, int* codes) = 0;
  /*  27 */ virtual KvError GetDeviceCount(int* count) = 0;
  /*  28 */ virtual KvError GetDeviceInx(int* index) = 0;
  /*  29 */ virtual KvError GetIpAddr(void* address) = 0;
  /*  30 */ virtual KvError GetCmdPort(int* port) = 0;
  /*  31 */ virtual KvError GetDataPort(int* port) = 0;
  /*  32 */ virtual KvError GetDevDllVersion(char* text) = 0;
  /*  33 */ virtual void LoadDeviceSet() = 0;
  /*  34 */ virtual KvError SaveDeviceSet(const std::string& path) = 0;
  /*  35 */ virtual int AdGetChMaxCount() = 0;
  /*  36 */ virtual KvError AdReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /*  37 */ virtual void Delete() = 0;
  /*  38 */ virtual KvError AdSetBufferChRange(unsigned first, unsigned count) = 0;
  /*  39 */ virtual KvError CtSetBufferChRange(unsigned first, unsigned count) = 0;
  /*  40 */ virtual KvError EcSetBufferChRange(unsigned first, unsigned count) = 0;
  /*  41 */ virtual KvError IoSetBufferChRange(unsigned first, unsigned count) = 0;
  /*  42 */ virtual KvError DiSetBufferChRange(unsigned first, unsigned count) = 0;
  /*  43 */ virtual KvError AdSetRange(unsigned ch, int range) = 0;
  /*  44 */ virtual KvError AdGetRange(unsigned ch, int* range) = 0;
  /*  45 */ virtual KvError SetDaqGroupFreq(double frequency) = 0;
  /*  46 */ virtual double GetDaqGroupFreq() = 0;
  /*  47 */ virtual KvError AdSetOversample(uint32_t a1, uint32_t a2) = 0;
  /*  48 */ virtual KvError AdGetOverSample(uint32_t a1, void* out) = 0;
  /*  49 */ virtual KvError SetDaqTriCount(int count) = 0;
  /*  50 */ virtual KvError GetDaqTriCount(int* count) = 0;
  /*  51 */ virtual KvError SetDaqTriSource(int source) = 0;
  /*  52 */ virtual KvError GetDaqTriSource(int* source) = 0;
  /*  53 */ virtual KvError SetDaqTriMode(int mode) = 0;
  /*  54 */ virtual KvError GetDaqTriMode(int* mode) = 0;
  /*  55 */ virtual KvError SetDaqClkSource(int source) = 0;
  /*  56 */ virtual KvError GetDaqClkSource(int* source) = 0;
  /*  57 */ virtual KvError DaqStart() = 0;
  /*  58 */ virtual KvError DaqStop() = 0;
  /*  59 */ virtual KvError HFGetCanReadBytesCount(uint32_t a1) = 0;
  /*  60 */ virtual KvError HFGetCanReadAndLostBytesCount(uint32_t a1, uint32_t a2) = 0;
  /*  61 */ virtual KvError HFRead(uint32_t a1, uint32_t a2) = 0;
  /*  62 */ virtual KvError SFGetCanReadBytesCount(unsigned* count) = 0;
  /*  63 */ virtual KvError SFRead(unsigned size, void* buffer, unsigned* got) = 0;
  /*  64 */ virtual KvError GetDaqBytesCountPerTime(unsigned* bytesPerGroup) = 0;
  /*  65 */ virtual KvError GetDaqBytesCountPerS(uint32_t a1) = 0;
  /*  66 */ virtual KvError BufferAdGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) = 0;
  /*  67 */ virtual KvError BufferCtGetData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6) = 0;
  /*  68 */ virtual KvError BufferEcGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) = 0;
  /*  69 */ virtual KvError BufferIoGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /*  70 */ virtual KvError BufferDiGetCode(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /*  71 */ virtual KvError BufferGetGcFromBc(unsigned byteCount, unsigned* groupCount) = 0;
  /*  72 */ virtual int DiGetChMaxCount() = 0;
  /*  73 */ virtual int DoGetChMaxCount() = 0;
  /*  74 */ virtual int IoGetChMaxCount() = 0;
  /*  75 */ virtual int CtGetChMaxCount() = 0;
  /*  76 */ virtual int EcGetChMaxCount() = 0;
  /*  77 */ virtual int PwmGetChMaxCount() = 0;
  /*  78 */ virtual int DaGetChMaxCount() = 0;
  /*  79 */ virtual int IoGetDirMaxCount() = 0;
  /*  80 */ virtual KvError DiReadOnce(int start, int count, uint8_t* states) = 0;
  /*  81 */ virtual KvError CtSetModeAll(unsigned n, const void* modes) = 0;
  /*  82 */ virtual KvError CtGetModeAll(unsigned n, void* modes) = 0;
  /*  83 */ virtual KvError CtSetFreqBase(unsigned ch, double freqBase) = 0;
  /*  84 */ virtual KvError CtGetFreqBase(unsigned ch, void* freqBase) = 0;
  /*  85 */ virtual KvError CtSetFilter(unsigned ch, uint32_t filter) = 0;
  /*  86 */ virtual KvError CtGetFilter(unsigned ch, void* filter) = 0;
  /*  87 */ virtual KvError CtClearAll(uint32_t a1, uint32_t a2) = 0;
  /*  88 */ virtual KvError CtGetFreqBaseRange(uint32_t a1, uint32_t a2) = 0;
  /*  89 */ virtual KvError CtReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /*  90 */ virtual KvError EcClear(uint32_t a1, uint32_t a2) = 0;
  /*  91 */ virtual KvError EcReadOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /*  92 */ virtual KvError DaSetOutMode(uint32_t a1, uint32_t a2, uint32_t a3) = 0;
  /*  93 */ virtual KvError DaGetOutMode(unsigned ch, void* out1, void* out2) = 0;
  /*  94 */ virtual KvError DaWriteOnce(uint32_t ch, double value) = 0;
  /*  95 */ virtual int DaFifoGetGroupCount() = 0;
  /*  96 */ virtual KvError DaFifoSetChRange(uint32_t a1, uint32_t a2, uint32_t a3) = 0;
  /*  97 */ virtual KvError DaFifoGetChRange(unsigned group, unsigned n, void* out) = 0;
  /*  98 */ virtual KvError DaFifoEnable(uint32_t a1) = 0;
  /*  99 */ virtual KvError DaFifoWriteValue(uint32_t a1, uint32_t a2, uint32_t a3) = 0;
  /* 100 */ virtual KvError DaFifoUsedSizeBC(uint32_t a1, uint32_t a2) = 0;
  /* 101 */ virtual KvError DaFifoGetMaxSizeBC(uint32_t a1, uint32_t a2) = 0;
  /* 102 */ virtual KvError DaFifoDataSizeBC(uint32_t a1) = 0;
  /* 103 */ virtual KvError DaSetFreq(uint32_t ch, double frequency) = 0;
  /* 104 */ virtual double DaGetFreq(uint32_t ch) = 0;
  /* 105 */ virtual KvError DaClkStart(uint32_t a1, uint32_t a2) = 0;
  /* 106 */ virtual KvError DaFifoSetAutoOutSizeBC(uint32_t a1, uint32_t a2) = 0;
  /* 107 */ virtual KvError DaFifoGetAutoOutSizeBC(unsigned group, void* out) = 0;
  /* 108 */ virtual int DaFifoGetGroupChMaxCount(unsigned group) = 0;
  /* 109 */ virtual KvError GetDeviceName(char* text) = 0;
  /* 110 */ virtual KvError WriteDeviceName(unsigned length, const char* text) = 0;
  /* 111 */ virtual KvError GetSerialNo(char* text) = 0;
  /* 112 */ virtual KvError WriteSerialNo(unsigned length, const char* text) = 0;
  /* 113 */ virtual KvError AdGetFifoBeginCh(void* out) = 0;
  /* 114 */ virtual KvError AdGetFifoChCount(void* out) = 0;
  /* 115 */ virtual KvError RomAdWriteZeroCodeI16(unsigned ch, uint32_t code) = 0;
  /* 116 */ virtual KvError RomAdWriteFullCodeI16(unsigned ch, uint32_t code) = 0;
  /* 117 */ virtual KvError RomAdWriteZeroCode(unsigned ch, double code) = 0;
  /* 118 */ virtual KvError RomAdWriteFullCode(unsigned ch, double code) = 0;
  /* 119 */ virtual KvError AdReadZeroFullCodeI16(unsigned ch, void* zero, void* full) = 0;
  /* 120 */ virtual KvError AdReadZeroFullCode(unsigned ch, void* zero, void* full) = 0;
  /* 121 */ virtual KvError AdReadZeroFullValue(unsigned ch, void* zero, void* full) = 0;
  /* 122 */ virtual KvError AdGetZeroFullValue(unsigned ch, void* zero, void* full) = 0;
  /* 123 */ virtual KvError DaSetWaveAmp(uint32_t a1, uint32_t a2, const void* p3, const void* p4, uint32_t a5) = 0;
  /* 124 */ virtual KvError DaGetWaveAmp(unsigned first, unsigned n, void* out1, void* out2) = 0;
  /* 125 */ virtual KvError RomDaSetPwlValue(uint32_t a1, unsigned ch, uint32_t a2, double value) = 0;
  /* 126 */ virtual KvError RomDaGetPwlValue(unsigned ch, uint32_t a1, void* out1, void* out2) = 0;
  /* 127 */ virtual KvError DoWriteOnce(int start, int count, const uint8_t* states) = 0;
  /* 128 */ virtual KvError GetDeviceInfo(uint32_t a1, uint32_t a2) = 0;
  /* 129 */ virtual KvError ReadAllValueOnce(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10) = 0;
  /* 130 */ virtual KvError IoWriteOnce(uint32_t a1, uint32_t a2, uint32_t a3) = 0;
  /* 131 */ virtual KvError IoSetDirAll(uint32_t a1, uint32_t a2) = 0;
  /* 132 */ virtual KvError PwmSetCount(uint32_t a1, uint32_t a2) = 0;
  /* 133 */ virtual KvError PwmSetBaseClk(double a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /* 134 */ virtual KvError PwmIsOver(uint32_t a1, uint32_t a2) = 0;
  /* 135 */ virtual KvError PwmSetPulse(uint32_t a1, double a2, double a3, uint32_t a4, uint32_t a5) = 0;
  /* 136 */ virtual KvError PwmSetPhase(uint32_t a1, uint32_t a2) = 0;
  /* 137 */ virtual KvError PwmStartAll(uint32_t a1, uint32_t a2) = 0;
  /* 138 */ virtual double GetDaqMinFreq() = 0;
  /* 139 */ virtual double GetDaqMaxFreq() = 0;
  /* 140 */ virtual double GetBaseFreq() = 0;
  /* 141 */ virtual KvError SetGroupCount(uint32_t a1) = 0;
  /* 142 */ virtual KvError GetGroupCnt(uint32_t a1) = 0;
  /* 143 */ virtual KvError SetDataPort(uint32_t a1) = 0;
  /* 144 */ virtual KvError Reserved1(uint32_t a1, uint32_t a2) = 0;
  /* 145 */ virtual KvError Reserved2(uint32_t a1, uint32_t a2) = 0;
  /* 146 */ virtual KvError Reserved3(uint32_t a1, uint32_t a2) = 0;
  /* 147 */ virtual KvError Reserved4(uint32_t a1, uint32_t a2) = 0;
  /* 148 */ virtual KvError Outw(uint32_t a1, uint32_t a2) = 0;
  /* 149 */ virtual KvError Reserved5(uint32_t a1, uint32_t a2) = 0;
  /* 150 */ virtual int AdGetRangeCount() = 0;
  /* 151 */ virtual int AdGetKvlabRange(unsigned index) = 0;
  /* 152 */ virtual KvError GetBaseAddr(uint32_t a1) = 0;
  /* 153 */ virtual KvError AdReset() = 0;
  /* 154 */ virtual KvError DaSetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /* 155 */ virtual KvError DaGetWaveAdj(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /* 156 */ virtual KvError IoReadOnce(uint32_t a1, uint32_t a2, uint32_t a3) = 0;
  /* 157 */ virtual KvError GetErrorCode() = 0;
  /* 158 */ virtual KvError RomDaGetPwlValueAll() = 0;
  /* 159 */ virtual KvError DaGetPwlValue(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
  /* 160 */ virtual KvError DaEnableOut(uint32_t a1) = 0;
  /* 161 */ virtual KvError PwmGetMaxBaseClk(void* out) = 0;
  /* 162 */ virtual KvError GetIniProductName(char* text) = 0;

 protected:
  // This constructor must be spelled out: a user-declared copy constructor suppresses the implicit
  // default constructor, and without this line no derived class could default-construct its
  // KvDeviceI base. Being protected, it can be run only by a derived class's constructor, and it
  // has no data members to set.
  KvDeviceI() = default;
  // The copy constructor is declared explicitly because a user-declared destructor only
  // deprecates, and does not guarantee, the implicit copy operations. Declaring it, together with
  // the destructor, also suppresses implicit moves, so any move of the interface part falls back
  // to this copy, which copies no state. It is protected, so only derived classes can use it.
  // KvDevice deletes its own copy operations, so no class derived from KvDevice gets a usable copy
  // through this one.
  KvDeviceI(const KvDeviceI&) = default;
  // Assignment is protected so that one device cannot be assigned to another through two KvDeviceI
  // references. Such an assignment would copy only the empty interface part and leave each derived
  // object's own state untouched. It is defaulted so a derived class can still call it from an
  // assignment operator of its own.
  KvDeviceI& operator=(const KvDeviceI&) = default;
  // Not virtual and not public: the interface cannot be used to delete a device.
  ~KvDeviceI() = default;
};
