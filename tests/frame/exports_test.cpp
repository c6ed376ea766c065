// What the libraries export: kvlab exactly its Kvlab_ functions, a driver exactly its factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "elf_exports.h"
#include "export_table.h"
#include "kvlab/kvlab.h"

namespace {

// kvlab's exports beside the device exports of the export table.
const std::set<std::string> kOtherKvlabExports = {
    "Kvlab_GetVersion", "Kvlab_GetSupportedProduct", "Kvlab_GetProductName", "Kvlab_Create",
    "Kvlab_Delete",     "Kvlab_GetDeviceCount",      "Kvlab_DebugPrint",
    "Kvlab_NetGetLocalCount", "Kvlab_NetGetLocalInfo", "Kvlab_SerialGetPortCount",
    "Kvlab_SerialGetPortName", "Kvlab_NetStartSeekDevice", "Kvlab_NetStopSeekDevice",
    "Kvlab_NetDeviceFoundCount", "Kvlab_NetDeviceInfoFound", "Kvlab_NetDeviceIpFound",
    "Kvlab_NeedConnect",
};

// Keeps only the symbol names from the export map and drops their addresses, so the names can be
// compared as a set with the expected ones.
std::set<std::string> Names(const std::map<std::string, uint64_t>& exports) {
  std::set<std::string> names;
  for (const auto& entry : exports) names.insert(entry.first);
  return names;
}

// The names in one set and not in the other, one per line: what a failure needs to show.
std::string Difference(const std::set<std::string>& actual, const std::set<std::string>& expected) {
  // Lists names found in the library but not expected first, then names expected but not found;
  // when the sets match, the result is empty.
  std::string text;
  for (const std::string& name : actual) {
    if (expected.count(name) == 0) text += "exported but not expected: " + name + "\n";
  }
  for (const std::string& name : expected) {
    if (actual.count(name) == 0) text += "expected but not exported: " + name + "\n";
  }
  return text;
}

// The library must export exactly the export table's device names plus the other kvlab names, with
// nothing extra and nothing missing.
TEST(Exports, KvlabExportsExactlyItsFunctions) {
  const auto exports = ReadElfExports(KVLAB_LIBRARY_PATH);
  ASSERT_TRUE(exports.has_value()) << KVLAB_LIBRARY_PATH;
  const std::vector<std::string> deviceExports = DeviceExportNames();
  std::set<std::string> expected(deviceExports.begin(), deviceExports.end());
  // Checking the vector size and the set size separately tells a table that lost an entry apart
  // from one that lists a name twice, because the set keeps each name once.
  ASSERT_EQ(deviceExports.size(), 149u);
  ASSERT_EQ(expected.size(), 149u) << "an export appears twice in the export table";
  expected.insert(kOtherKvlabExports.begin(), kOtherKvlabExports.end());
  // 149 device names plus the 17 other names is 166 only while no other name is also a device
  // name. An overlap would shrink the union.
  EXPECT_EQ(expected.size(), 166u);
  // Comparing the difference text with "" makes a failure print each stray or missing name,
  // instead of only two unequal sizes.
  EXPECT_EQ(Difference(Names(*exports), expected), "");
}

TEST(Exports, EcClearAndEcClearAllAreOneFunction) {
  const auto exports = ReadElfExports(KVLAB_LIBRARY_PATH);
  ASSERT_TRUE(exports.has_value());
  // Equal addresses in the ELF symbol table mean both names are bound to the same code.
  EXPECT_EQ(exports->at("Kvlab_EcClear"), exports->at("Kvlab_EcClearAll"));

  // RTLD_DEFAULT searches the symbols already loaded in the test process. This repeats the check
  // through the dynamic linker and needs kvlab to be loaded.
  void* clear = dlsym(RTLD_DEFAULT, "Kvlab_EcClear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear, dlsym(RTLD_DEFAULT, "Kvlab_EcClearAll"));
  // Comparing with an unrelated Ec function shows that the shared address is not something every
  // Kvlab_Ec name has.
  EXPECT_NE(clear, dlsym(RTLD_DEFAULT, "Kvlab_EcReadOnce"));
}

TEST(Exports, ADriverExportsOnlyItsFactory) {
  const auto exports = ReadElfExports(FRAME_PLAIN_PATH);
  ASSERT_TRUE(exports.has_value()) << FRAME_PLAIN_PATH;
  // A plain driver library exports its Kvlab_Create factory and nothing else.
  EXPECT_EQ(Difference(Names(*exports), {"Kvlab_Create"}), "");
}

TEST(Exports, TheProbeExportsItsStateBesideItsFactory) {
  const auto exports = ReadElfExports(FRAME_PROBE_PATH);
  ASSERT_TRUE(exports.has_value()) << FRAME_PROBE_PATH;
  // The probe driver also exports FrameProbe_State, so the expected set holds two names.
  EXPECT_EQ(Difference(Names(*exports), {"Kvlab_Create", "FrameProbe_State"}), "");
}

TEST(Exports, NotAnElfObjectIsNoAnswer) {
  // A path that does not exist and a readable file that is not ELF, here /proc/self/cmdline, both
  // give an empty optional rather than an empty map.
  EXPECT_FALSE(ReadElfExports("/nonexistent/libnothing.so").has_value());
  EXPECT_FALSE(ReadElfExports("/proc/self/cmdline").has_value());
}

}  // namespace
