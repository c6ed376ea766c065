// The order of the device interface's operations is the binary contract between kvlab and every
// driver: kvlab calls an operation by its slot in the table of virtual functions. This test holds
// the contract's own record of every operation's place and signature, and fails when the
// declaration moves, inserts or removes an operation, or changes its signature.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <type_traits>
#include <vector>

#include "kvdevice/kv_device.h"

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 plus the byte offset
// of the function's slot in the table, and 0 for the this-adjustment of a primary base.
struct MemberPointerBits {
  // Its low bit tells a virtual entry, 1 plus the slot's byte offset, from a non-virtual one, the
  // function's address.
  uintptr_t ptr;
  // The amount added to the object pointer before the call. It is nonzero when the member is
  // reached through a non-primary base.
  ptrdiff_t adj;
};

// Turns the byte offset into a 1-based slot number. With 8-byte pointers, offset 0 gives ptr 1, so
// (1-1)/8+1 = 1. Offset 1288 gives ptr 1289, so 1288/8+1 = 162.
template <class M>
int SlotOf(M member) {
  // A compiler that uses a different member pointer layout fails the build here instead of
  // producing wrong slot numbers.
  static_assert(sizeof(M) == sizeof(MemberPointerBits), "not an Itanium member function pointer");
  MemberPointerBits bits;
  // memcpy reads the member pointer's bytes, since a member pointer cannot be cast to a struct.
  std::memcpy(&bits, &member, sizeof bits);
  // The result -1 never equals a place, so such an operation fails the place test and is reported
  // by name.
  if ((bits.ptr & 1) == 0 || bits.adj != 0) return -1;  // not a virtual function of the primary table
  return static_cast<int>((bits.ptr - 1) / sizeof(void*)) + 1;
}

// One row of the record: the place the contract gives an operation, beside the slot the compiler
// actually gave it.
struct Place {
  int place;  // 1-based
  const char* op;
  int slot;   // 1-based slot the compiler gave it, -1 when not virtual
};

// The signature is spelled out, so a changed argument or result type stops the build here.
#define PLACE(n, result, op, arguments) \
  Place { n, #op, SlotOf(static_cast<result(KvDeviceI::*) arguments>(&KvDeviceI::op)) }
// Same as PLACE but names the member through KvDevice, for virtual functions KvDevice declares
// itself. If op is overloaded, the cast picks the overload with exactly this signature, and the
// build fails if there is none.
#define OWN_PLACE(n, result, op, arguments) \
  Place { n, #op, SlotOf(static_cast<result(KvDevice::*) arguments>(&KvDevice::op)) }

// The record is built once, on the first call, as a function-local static. The SlotOf calls run at
// that point, not at compile time.
const std::vector<Place>& InterfacePlaces() {
  // The tests compare each row's own place with its own slot and count the distinct places, so
  // rows need not be listed in order.
  static const std::vector<Place> places = {
    PLACE(1, KvError, WriteClientMac, (const uint8_t*)),
    PLACE(2, KvError, WriteClientDaqSet, ()),
    PLACE(3, KvError, ResetClient, ()),
    PLACE(4, KvError, WtdGet, (uint16_t*)),
    PLACE(5, KvError, WtdSet, (uint16_t)),
    PLACE(6, KvError, WriteClientRtuParam, (uint8_t, uint32_t, uint8_t, uint8_t)),
    PLACE(7, KvError, WriteClientNetInfo, (const int*, const int*, const int*, int, int)),
    PLACE(8, KvError, WriteClientDhcpTimeS, (uint8_t)),
    PLACE(9, KvError, ReadClientDoChRange, (int*, int*)),
    PLACE(10, KvError, ReadClientDoInit, (unsigned, uint8_t*)),
    PLACE(11, KvError, ReadClientRtuParam, (uint8_t*, uint32_t*, uint8_t*, uint8_t*)),
    PLACE(12, KvError, ReadClientNetDNS, (uint8_t*)),
    PLACE(13, KvError, ReadClientDhcpTimeS, (uint8_t*)),
    PLACE(14, KvError, ReadClientSoftVersion, (char*)),
    PLACE(15, KvError, ReadClientPruductName, (char*)),
    PLACE(16, KvError, MDReadfn3, (int, std::vector<uint8_t>&)),
    PLACE(17, KvError, MDWritefn16, (int, const std::vector<uint8_t>&)),
    PLACE(18, KvError, ReadClientNetInfo, (int*, int*, int*, int*, int*, int*)),
    PLACE(19, KvError, SerialOpen, (void**)),
    PLACE(20, KvError, SerialClose, ()),
    PLACE(21, std::string, GetSerialPortName, ()),
    PLACE(22, int, GetConnType, ()),
    PLACE(23, KvError, GetNeedConnect, (uint32_t)),
    PLACE(24, KvError, NeedConnect, (bool)),
    PLACE(25, KvError, DaGetPwlCount, (int*)),
    PLACE(26, KvError, DaGetPwlCode, (unsigned, unsigned, int*)),
    PLACE(27, KvError, GetDeviceCount, (int*)),
    PLACE(28, KvError, GetDeviceInx, (int*)),
    PLACE(29, KvError, GetIpAddr, (void*)),
    PLACE(30, KvError, GetCmdPort, (int*)),
    PLACE(31, KvError, GetDataPort, (int*)),
    PLACE(32, KvError, GetDevDllVersion, (char*)),
    PLACE(33, void, LoadDeviceSet, ()),
    PLACE(34, KvError, SaveDeviceSet, (const std::string&)),
    PLACE(35, int, AdGetChMaxCount, ()),
    PLACE(36, KvError, AdReadOnce, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(37, void, Delete, ()),
    PLACE(38, KvError, AdSetBufferChRange, (unsigned, unsigned)),
    PLACE(39, KvError, CtSetBufferChRange, (unsigned, unsigned)),
    PLACE(40, KvError, EcSetBufferChRange, (unsigned, unsigned)),
    PLACE(41, KvError, IoSetBufferChRange, (unsigned, unsigned)),
    PLACE(42, KvError, DiSetBufferChRange, (unsigned, unsigned)),
    PLACE(43, KvError, AdSetRange, (unsigned, int)),
    PLACE(44, KvError, AdGetRange, (unsigned, int*)),
    PLACE(45, KvError, SetDaqGroupFreq, (double)),
    PLACE(46, double, GetDaqGroupFreq, ()),
    PLACE(47, KvError, AdSetOversample, (uint32_t, uint32_t)),
    PLACE(48, KvError, AdGetOverSample, (uint32_t, void*)),
    PLACE(49, KvError, SetDaqTriCount, (int)),
    PLACE(50, KvError, GetDaqTriCount, (int*)),
    PLACE(51, KvError, SetDaqTriSource, (int)),
    PLACE(52, KvError, GetDaqTriSource, (int*)),
    PLACE(53, KvError, SetDaqTriMode, (int)),
    PLACE(54, KvError, GetDaqTriMode, (int*)),
    PLACE(55, KvError, SetDaqClkSource, (int)),
    PLACE(56, KvError, GetDaqClkSource, (int*)),
    PLACE(57, KvError, DaqStart, ()),
    PLACE(58, KvError, DaqStop, ()),
    PLACE(59, KvError, HFGetCanReadBytesCount, (uint32_t)),
    PLACE(60, KvError, HFGetCanReadAndLostBytesCount, (uint32_t, uint32_t)),
    PLACE(61, KvError, HFRead, (uint32_t, uint32_t)),
    PLACE(62, KvError, SFGetCanReadBytesCount, (unsigned*)),
    PLACE(63, KvError, SFRead, (unsigned, void*, unsigned*)),
    PLACE(64, KvError, GetDaqBytesCountPerTime, (unsigned*)),
    PLACE(65, KvError, GetDaqBytesCountPerS, (uint32_t)),
    PLACE(66, KvError, BufferAdGetData, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(67, KvError, BufferCtGetData, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(68, KvError, BufferEcGetCode, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(69, KvError, BufferIoGetCode, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(70, KvError, BufferDiGetCode, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(71, KvError, BufferGetGcFromBc, (unsigned, unsigned*)),
    PLACE(72, int, DiGetChMaxCount, ()),
    PLACE(73, int, DoGetChMaxCount, ()),
    PLACE(74, int, IoGetChMaxCount, ()),
    PLACE(75, int, CtGetChMaxCount, ()),
    PLACE(76, int, EcGetChMaxCount, ()),
    PLACE(77, int, PwmGetChMaxCount, ()),
    PLACE(78, int, DaGetChMaxCount, ()),
    PLACE(79, int, IoGetDirMaxCount, ()),
    PLACE(80, KvError, DiReadOnce, (int, int, uint8_t*)),
    PLACE(81, KvError, CtSetModeAll, (unsigned, const void*)),
    PLACE(82, KvError, CtGetModeAll, (unsigned, void*)),
    PLACE(83, KvError, CtSetFreqBase, (unsigned, double)),
    PLACE(84, KvError, CtGetFreqBase, (unsigned, void*)),
    PLACE(85, KvError, CtSetFilter, (unsigned, uint32_t)),
    PLACE(86, KvError, CtGetFilter, (unsigned, void*)),
    PLACE(87, KvError, CtClearAll, (uint32_t, uint32_t)),
    PLACE(88, KvError, CtGetFreqBaseRange, (uint32_t, uint32_t)),
    PLACE(89, KvError, CtReadOnce, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(90, KvError, EcClear, (uint32_t, uint32_t)),
    PLACE(91, KvError, EcReadOnce, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(92, KvError, DaSetOutMode, (uint32_t, uint32_t, uint32_t)),
    PLACE(93, KvError, DaGetOutMode, (unsigned, void*, void*)),
    PLACE(94, KvError, DaWriteOnce, (uint32_t, double)),
    PLACE(95, int, DaFifoGetGroupCount, ()),
    PLACE(96, KvError, DaFifoSetChRange, (uint32_t, uint32_t, uint32_t)),
    PLACE(97, KvError, DaFifoGetChRange, (unsigned, unsigned, void*)),
    PLACE(98, KvError, DaFifoEnable, (uint32_t)),
    PLACE(99, KvError, DaFifoWriteValue, (uint32_t, uint32_t, uint32_t)),
    PLACE(100, KvError, DaFifoUsedSizeBC, (uint32_t, uint32_t)),
    PLACE(101, KvError, DaFifoGetMaxSizeBC, (uint32_t, uint32_t)),
    PLACE(102, KvError, DaFifoDataSizeBC, (uint32_t)),
    PLACE(103, KvError, DaSetFreq, (uint32_t, double)),
    PLACE(104, double, DaGetFreq, (uint32_t)),
    PLACE(105, KvError, DaClkStart, (uint32_t, uint32_t)),
    PLACE(106, KvError, DaFifoSetAutoOutSizeBC, (uint32_t, uint32_t)),
    PLACE(107, KvError, DaFifoGetAutoOutSizeBC, (unsigned, void*)),
    PLACE(108, int, DaFifoGetGroupChMaxCount, (unsigned)),
    PLACE(109, KvError, GetDeviceName, (char*)),
    PLACE(110, KvError, WriteDeviceName, (unsigned, const char*)),
    PLACE(111, KvError, GetSerialNo, (char*)),
    PLACE(112, KvError, WriteSerialNo, (unsigned, const char*)),
    PLACE(113, KvError, AdGetFifoBeginCh, (void*)),
    PLACE(114, KvError, AdGetFifoChCount, (void*)),
    PLACE(115, KvError, RomAdWriteZeroCodeI16, (unsigned, uint32_t)),
    PLACE(116, KvError, RomAdWriteFullCodeI16, (unsigned, uint32_t)),
    PLACE(117, KvError, RomAdWriteZeroCode, (unsigned, double)),
    PLACE(118, KvError, RomAdWriteFullCode, (unsigned, double)),
    PLACE(119, KvError, AdReadZeroFullCodeI16, (unsigned, void*, void*)),
    PLACE(120, KvError, AdReadZeroFullCode, (unsigned, void*, void*)),
    PLACE(121, KvError, AdReadZeroFullValue, (unsigned, void*, void*)),
    PLACE(122, KvError, AdGetZeroFullValue, (unsigned, void*, void*)),
    PLACE(123, KvError, DaSetWaveAmp, (uint32_t, uint32_t, const void*, const void*, uint32_t)),
    PLACE(124, KvError, DaGetWaveAmp, (unsigned, unsigned, void*, void*)),
    PLACE(125, KvError, RomDaSetPwlValue, (uint32_t, unsigned, uint32_t, double)),
    PLACE(126, KvError, RomDaGetPwlValue, (unsigned, uint32_t, void*, void*)),
    PLACE(127, KvError, DoWriteOnce, (int, int, const uint8_t*)),
    PLACE(128, KvError, GetDeviceInfo, (uint32_t, uint32_t)),
    PLACE(129, KvError, ReadAllValueOnce, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(130, KvError, IoWriteOnce, (uint32_t, uint32_t, uint32_t)),
    PLACE(131, KvError, IoSetDirAll, (uint32_t, uint32_t)),
    PLACE(132, KvError, PwmSetCount, (uint32_t, uint32_t)),
    PLACE(133, KvError, PwmSetBaseClk, (double, uint32_t, uint32_t, uint32_t)),
    PLACE(134, KvError, PwmIsOver, (uint32_t, uint32_t)),
    PLACE(135, KvError, PwmSetPulse, (uint32_t, double, double, uint32_t, uint32_t)),
    PLACE(136, KvError, PwmSetPhase, (uint32_t, uint32_t)),
    PLACE(137, KvError, PwmStartAll, (uint32_t, uint32_t)),
    PLACE(138, double, GetDaqMinFreq, ()),
    PLACE(139, double, GetDaqMaxFreq, ()),
    PLACE(140, double, GetBaseFreq, ()),
    PLACE(141, KvError, SetGroupCount, (uint32_t)),
    PLACE(142, KvError, GetGroupCnt, (uint32_t)),
    PLACE(143, KvError, SetDataPort, (uint32_t)),
    PLACE(144, KvError, Reserved1, (uint32_t, uint32_t)),
    PLACE(145, KvError, Reserved2, (uint32_t, uint32_t)),
    PLACE(146, KvError, Reserved3, (uint32_t, uint32_t)),
    PLACE(147, KvError, Reserved4, (uint32_t, uint32_t)),
    PLACE(148, KvError, Outw, (uint32_t, uint32_t)),
    PLACE(149, KvError, Reserved5, (uint32_t, uint32_t)),
    PLACE(150, int, AdGetRangeCount, ()),
    PLACE(151, int, AdGetKvlabRange, (unsigned)),
    PLACE(152, KvError, GetBaseAddr, (uint32_t)),
    PLACE(153, KvError, AdReset, ()),
    PLACE(154, KvError, DaSetWaveAdj, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(155, KvError, DaGetWaveAdj, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(156, KvError, IoReadOnce, (uint32_t, uint32_t, uint32_t)),
    PLACE(157, KvError, GetErrorCode, ()),
    PLACE(158, KvError, RomDaGetPwlValueAll, ()),
    PLACE(159, KvError, DaGetPwlValue, (uint32_t, uint32_t, uint32_t, uint32_t)),
    PLACE(160, KvError, DaEnableOut, (uint32_t)),
    PLACE(161, KvError, PwmGetMaxBaseClk, (void*)),
    PLACE(162, KvError, GetIniProductName, (char*)),
  };
  return places;
}

// KvDevice's own operations follow the interface's; its virtual destructor takes two slots
// (the complete-object and the deleting destructor), 169 and 170.
const std::vector<Place>& KvDevicePlaces() {
  // A destructor's address cannot be taken as a pointer to member, so slots 169 and 170 have no
  // row and the list jumps from 168 to 171.
  static const std::vector<Place> places = {
    OWN_PLACE(163, int, GetEnabledChannelCount, ()),
    OWN_PLACE(164, KvError, StartDaqThread, ()),
    OWN_PLACE(165, KvError, StopDaqThread, ()),
    OWN_PLACE(166, void, DaqThreadLoop, ()),
    OWN_PLACE(167, std::vector<int>, GetDefaultPwlCodes, ()),
    OWN_PLACE(168, std::vector<double>, GetDefaultPwlValues, (int)),
    OWN_PLACE(171, KvError, Reserved6, (uint32_t, uint32_t)),
    OWN_PLACE(172, KvError, NetClose, ()),
    OWN_PLACE(173, int, AdCodeToValue, (unsigned, unsigned, const int32_t*, double*)),
    OWN_PLACE(174, void, AdCodeToValueI16, (unsigned, unsigned, const int16_t*, double*)),
    OWN_PLACE(175, int, DaValueToCode, (uint8_t, double)),
  };
  return places;
}

TEST(InterfacePlaces, EveryOperationSitsInItsPlace) {
  // A slot of -1 means the operation is no longer virtual. Any other mismatch means it moved, and
  // the failure names it through p.op.
  for (const Place& p : InterfacePlaces()) EXPECT_EQ(p.slot, p.place) << p.op;
}

// 162 rows, 162 distinct places, smallest 1 and largest 162 together prove the places are exactly
// 1 to 162. A repeated place with another one missing keeps 162 rows but gives only 161 distinct
// places.
TEST(InterfacePlaces, TheRecordHoldsAllOneHundredSixtyTwoPlacesOnce) {
  std::set<int> places;
  for (const Place& p : InterfacePlaces()) places.insert(p.place);
  // ASSERT stops the test here if rows were added or dropped, before the set checks would report
  // confusing follow-on failures.
  ASSERT_EQ(InterfacePlaces().size(), 162u);
  EXPECT_EQ(places.size(), 162u);
  // std::set keeps its elements sorted, so begin and rbegin give the smallest and largest place.
  EXPECT_EQ(*places.begin(), 1);
  EXPECT_EQ(*places.rbegin(), 162);
}

// These pass only if KvDevice's table extends the interface's, with its own virtual functions
// added after the 162 inherited slots and its members reached with a zero adjustment.
TEST(InterfacePlaces, KvDeviceOwnOperationsFollowTheInterface) {
  for (const Place& p : KvDevicePlaces()) EXPECT_EQ(p.slot, p.place) << p.op;
}

// Every check here is a static_assert, so a violation fails the build. SUCCEED only records that
// the test ran.
TEST(InterfacePlaces, TheInterfaceCannotDeleteADevice) {
  static_assert(std::is_abstract_v<KvDeviceI>);
  // With no virtual destructor, deleting a derived object through a KvDeviceI pointer would not
  // run the derived destructor.
  static_assert(!std::has_virtual_destructor_v<KvDeviceI>);
  // is_destructible is false when the destructor is not public, so no code outside the class
  // hierarchy can destroy or delete through the interface type.
  static_assert(!std::is_destructible_v<KvDeviceI>, "the destructor must not be public");
  // KvDevice adds the virtual destructor, and its two table entries are the slots 169 and 170
  // skipped in its own record.
  static_assert(std::has_virtual_destructor_v<KvDevice>);
  // A size of one pointer means the interface holds no data beside the table pointer, so its
  // layout is that one pointer.
  static_assert(std::is_polymorphic_v<KvDeviceI> && sizeof(KvDeviceI) == sizeof(void*), "no data beside the table pointer");
  SUCCEED();
}

}  // namespace
