// Kvlab_NeedConnect and the shared serial connection table, through the real kvlab and a test
// plug-in that writes down every device call it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kvlab/kvlab.h"
#include "share_recorder_client.h"

namespace {

using sharerec::Recorder;
using sharerec::TakeJournal;

using Calls = std::vector<std::string>;

// The answer of a device's NeedConnect unless a case sets it: distinct per device, so that a
// result shows whose NeedConnect it came from.
uint32_t NeedConnectCode(const std::string& device) { return 0xC0DE0000u + static_cast<uint32_t>(device[0]); }

// The calls of each case of the connect table, for device d.
Calls Plain(const std::string& d, bool connect) { return {d + ":GetSerialPortName", d + ":NeedConnect(" + (connect ? "1)" : "0)")}; }
Calls Opens(const std::string& d, const std::string& slot = "-") {
  return {d + ":GetSerialPortName", d + ":SerialOpen(" + slot + ")", d + ":NeedConnect(1)"};
}
Calls OpenFails(const std::string& d) { return {d + ":GetSerialPortName", d + ":SerialOpen(-)"}; }
Calls Closes(const std::string& d, const std::string& held) {
  return {d + ":GetSerialPortName", d + ":SerialClose(" + held + ")", d + ":NeedConnect(0)"};
}

struct Step {
  std::string device;
  bool connect;
  Calls calls;      // what reaches the devices, in order
  uint32_t result;  // 0: the device's NeedConnect code
};

struct Case {
  const char* name;
  std::map<std::string, std::string> ports;  // device -> port name ("" for a network device)
  std::map<std::string, sharerec::Behaviour> behaviour;
  std::vector<Step> steps;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    sharerec::Behaviour openFails;
    openFails.serialOpen = 0x80000010u;
    sharerec::Behaviour noValue;
    noValue.makesConnection = false;
    sharerec::Behaviour refusesAdopting;
    refusesAdopting.serialOpenAdopting = 0x8000002Fu;
    sharerec::Behaviour closeFails;
    closeFails.serialClose = 0x80000008u;
    return std::vector<Case>{
        {"NetworkDeviceSkipsTheTable", {{"E", ""}}, {},
         {{"E", true, Plain("E", true), 0}, {"E", false, Plain("E", false), 0}, {"E", false, Plain("E", false), 0}}},
        {"TwoDevicesShareOnePort", {{"A", "COM3"}, {"B", "COM3"}}, {},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"A", false, Plain("A", false), 0},
          {"B", false, Closes("B", "A#1"), 0},
          // The entry is gone: the next connect opens the port again.
          {"A", true, Opens("A"), 0},
          {"A", false, Closes("A", "A#2"), 0}}},
        {"TwoPortsKeepTheirCounts", {{"A", "COM3"}, {"B", "COM3"}, {"C", "COM4"}, {"D", "COM4"}}, {},
         {{"A", true, Opens("A"), 0},
          {"C", true, Opens("C"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"A", false, Plain("A", false), 0},
          {"B", false, Closes("B", "A#1"), 0},
          {"D", true, Opens("D", "C#1"), 0},
          {"C", false, Plain("C", false), 0},
          {"D", false, Closes("D", "C#1"), 0}}},
        {"ConnectedTwiceNeedsTwoDisconnects", {{"A", "COM3"}}, {},
         {{"A", true, Opens("A"), 0},
          {"A", true, Opens("A", "A#1"), 0},
          {"A", false, Plain("A", false), 0},
          {"A", false, Closes("A", "A#1"), 0},
          {"A", false, Plain("A", false), 0}}},
        {"PortThatCannotBeOpenedAddsNoEntry", {{"A", "COM3"}, {"B", "COM3"}}, {{"A", openFails}},
         {{"A", true, OpenFails("A"), 0x80000010u},
          {"A", true, OpenFails("A"), 0x80000010u},
          {"A", false, Plain("A", false), 0},
          {"B", true, Opens("B"), 0},
          {"B", false, Closes("B", "B#1"), 0}}},
        {"OpenWithoutConnectionValueAddsNoEntry", {{"A", "COM3"}}, {{"A", noValue}},
         {{"A", true, Opens("A"), 0}, {"A", true, Opens("A"), 0}, {"A", false, Plain("A", false), 0}}},
        // A device whose SerialOpen refuses to adopt the port's connection holds nothing of it
        // and is not counted: in either order of the disconnects, the port is closed by its
        // holder, and only then.
        {"RefusedAdoptionIsNotCounted", {{"A", "COM3"}, {"B", "COM3"}}, {{"B", refusesAdopting}},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"A", false, Closes("A", "A#1"), 0},
          {"B", false, Plain("B", false), 0},
          // No entry is left: the next connect opens the port again.
          {"A", true, Opens("A"), 0},
          {"A", false, Closes("A", "A#2"), 0}}},
        {"RefusedAdoptionDisconnectedFirstLeavesThePortOpen", {{"A", "COM3"}, {"B", "COM3"}}, {{"B", refusesAdopting}},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"B", false, Plain("B", false), 0},
          {"A", false, Closes("A", "A#1"), 0}}},
        // A device that holds the connection and connects again is counted again, whatever its
        // SerialOpen says: it needs two disconnects.
        {"HolderConnectedAgainIsCountedWhateverItsOpenSays", {{"A", "COM3"}, {"B", "COM3"}}, {{"A", refusesAdopting}},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"A", true, Opens("A", "A#1"), 0},
          {"A", false, Plain("A", false), 0},
          {"B", false, Plain("B", false), 0},
          {"A", false, Closes("A", "A#1"), 0}}},
        // Two names of one port ("name" stands for "/dev/name"): one entry, one connection.
        {"TwoNamesOfOnePortShareItsConnection", {{"A", "COM3"}, {"B", "/dev/COM3"}}, {},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B", "A#1"), 0},
          {"A", false, Plain("A", false), 0},
          {"B", false, Closes("B", "A#1"), 0}}},
        {"FailedCloseRemovesTheEntryAllTheSame", {{"A", "COM3"}}, {{"A", closeFails}},
         {{"A", true, Opens("A"), 0}, {"A", false, Closes("A", "A#1"), 0}, {"A", true, Opens("A"), 0},
          {"A", false, Closes("A", "A#2"), 0}}},
        {"DisconnectWithoutEntryCallsOnlyNeedConnect", {{"A", "COM3"}}, {},
         {{"A", false, Plain("A", false), 0}}},
        {"PortNamesDifferingInCaseAreDifferentPorts", {{"A", "COM3"}, {"B", "com3"}}, {},
         {{"A", true, Opens("A"), 0},
          {"B", true, Opens("B"), 0},
          {"A", false, Closes("A", "A#1"), 0},
          {"B", false, Closes("B", "B#1"), 0}}},
    };
  }();
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class NeedConnectCase : public testing::TestWithParam<Case> {};

TEST_P(NeedConnectCase, CallsReachTheDevicesInOrder) {
  const Case& c = GetParam();
  sharerec::State& state = Recorder();
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    state.behaviour.clear();
    for (const auto& [device, port] : c.ports) {
      sharerec::Behaviour how;
      if (const auto set = c.behaviour.find(device); set != c.behaviour.end()) how = set->second;
      how.needConnect = NeedConnectCode(device);
      state.behaviour[device] = how;
    }
  }
  // Each case has ports of its own, since the table lives as long as the library.
  std::map<std::string, KvlabDevice*> devices;
  for (const auto& [device, port] : c.ports) {
    // Each case has names of its own; a name under "/dev/" stays there.
    const bool full = port.rfind("/dev/", 0) == 0;
    const std::string named = full ? "/dev/" + std::string(c.name) + "-" + port.substr(5) : std::string(c.name) + "-" + port;
    const std::string text = "SHAREREC," + device + (port.empty() ? "" : "," + named);
    ASSERT_EQ(Kvlab_Create(text.c_str(), &devices[device]), KVLAB_SUCCESS) << text;
  }
  TakeJournal();

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const uint32_t expected = step.result != 0 ? step.result : NeedConnectCode(step.device);
    EXPECT_EQ(Kvlab_NeedConnect(devices.at(step.device), step.connect), expected) << "step " << i;
    EXPECT_EQ(TakeJournal(), step.calls) << "step " << i;
  }
  for (const auto& entry : devices) Kvlab_Delete(entry.second);
}

INSTANTIATE_TEST_SUITE_P(Table, NeedConnectCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(NeedConnect, NullHandle) {
  EXPECT_EQ(Kvlab_NeedConnect(nullptr, true), KVLAB_E_INVALID_HANDLE);
  EXPECT_EQ(Kvlab_NeedConnect(nullptr, false), KVLAB_E_INVALID_HANDLE);
}

}  // namespace
