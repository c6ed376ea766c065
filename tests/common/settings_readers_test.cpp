// Readers and saves of one settings file at the same time, on threads of one process: a reader
// never sees half of an in-place save, and saves that run at once leave nothing behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_file.h"
#include "platform/replace_file.h"
#include "test_support.h"

namespace {

using testing_support::Entries;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Settings of count keys in one section, each of the given value.
IniFile Settings(int count, const std::string& value) {
  IniFile ini;
  for (int i = 0; i < count; ++i) ini.SetValue("S", "k" + std::to_string(1000 + i), value);
  return ini;
}

// A load that finds an in-place save holding the file waits for it, and reads what the save
// wrote, never the half of it that was written when the load began.
TEST(SettingsReaders, ALoadWaitsForAnInPlaceSaveAndReadsWhatItWrote) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, "[SerialSet]\r\nSPName=/dev/ttyUSB3\r\nBuadRate=115200\r\n");
  bool loaded = false;
  IniFile ini;
  const testing_support::ReadDuringSave save = testing_support::ReadDuringAnInPlaceSave(
      path, "[SerialSet]\r\nSPName=/dev/ttyS1\r\nBuadRate=9600\r\n", 20, [&] { loaded = ini.Load(path); });
  ASSERT_TRUE(save.held) << std::strerror(errno);
  EXPECT_FALSE(save.readWhileHeld) << "the load read while the save held the file";
  ASSERT_TRUE(loaded) << std::strerror(errno);
  EXPECT_EQ(ini.GetValue("SerialSet", "SPName", ""), "/dev/ttyS1");
  EXPECT_EQ(ini.GetValue("SerialSet", "BuadRate", ""), "9600");
}

// A load gives up, after a bounded wait, on a file that another holds for writing much longer
// than any save takes.
TEST(SettingsReaders, ALoadGivesUpOnAFileHeldForWritingByAnother) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, "[S]\r\nk=v\r\n");
  testing_support::InPlaceSave save(path);
  ASSERT_TRUE(save.Locked()) << std::strerror(errno);
  IniFile ini;
  errno = 0;
  EXPECT_FALSE(ini.Load(path));
  EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
  EXPECT_TRUE(ini.sections().empty());
  save.Finish();
  EXPECT_TRUE(ini.Load(path)) << std::strerror(errno);
  EXPECT_EQ(ini.GetValue("S", "k", ""), "v");
}

// In-place saves (the file has a second name) of a long and a short contents, one after the
// other, while another thread loads the file: every load holds one of the two whole.
TEST(SettingsReaders, LoadsDuringInPlaceSavesSeeOneWholeSave) {
  constexpr int kSaves = 400;
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  const IniFile longer = Settings(400, "a");
  const IniFile shorter = Settings(20, "b");
  ASSERT_TRUE(longer.Save(path));
  ASSERT_EQ(link(path.c_str(), (folder / "bench.ini").c_str()), 0);
  std::atomic<int> failures{0};
  std::atomic<bool> saving{true};
  std::thread saver([&] {
    for (int i = 0; i < kSaves; ++i) failures += (i % 2 ? longer : shorter).Save(path) ? 0 : 1;
    saving = false;
  });
  int loads = 0;
  int torn = 0;
  int failed = 0;
  while (saving && loads < 200000) {
    ++loads;
    IniFile ini;
    if (!ini.Load(path)) {
      ++failed;
    } else if (ini.sections() != longer.sections() && ini.sections() != shorter.sections()) {
      ++torn;
    }
  }
  saver.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(failed, 0) << "of " << loads << " loads";
  EXPECT_EQ(torn, 0) << "of " << loads << " loads";
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"bench.ini", "dev.ini"}));
}

// Saves of one file from several threads at once, each replacing it whole, in a folder that
// holds files left by earlier saves that were killed: no save fails (none takes another running
// save's new file for a leftover), and at the end the file and nothing else is left.
TEST(SettingsReaders, SavesAtOnceRemoveOnlyFilesOfSavesThatEnded) {
  constexpr int kThreads = 3;
  constexpr int kSaves = 400;
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, "[S]\r\nk=0\r\n");
  for (const char* leftover : {".dev.ini.KilledAA", ".dev.ini.KilledBB"}) {
    WriteFile(folder / leftover, "[S]\r\nk=x\r\n");
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < kThreads; ++t) {
    savers.emplace_back([&, t] {
      const std::string contents = "[S]\r\nk=" + std::to_string(t) + "\r\n";
      for (int i = 0; i < kSaves; ++i) failures += ReplaceFileContents(path, contents) ? 0 : 1;
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0) << "of " << kThreads * kSaves << " saves";
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"dev.ini"});
}

}  // namespace
