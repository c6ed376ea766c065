// The product catalogue on real folders, through kvlab's exports.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kvlab/kvlab.h"
#include "test_support.h"

namespace {

using testing_support::TempFolder;
using testing_support::WriteFile;

// The list as kvlab serves it, read back with Kvlab_GetProductName.
std::vector<std::string> ListedProducts(int count) {
  // Each buffer is first filled with 0x5A, so a NUL that memchr finds within the 64 bytes must
  // have been written by kvlab.
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::memset(name, 0x5A, sizeof name);
    EXPECT_EQ(Kvlab_GetProductName(static_cast<unsigned>(i), name), KVLAB_SUCCESS);
    EXPECT_NE(std::memchr(name, '\0', sizeof name), nullptr);
    names.emplace_back(name);
  }
  return names;
}

// Names in the order the system lists them.
std::vector<std::string> FolderOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

enum class Kind { File, Folder, LinkToFolder, LinkToFile, DanglingLink, Fifo, Socket };

struct Entry {
  std::string name;
  Kind kind;
  std::optional<std::string> product;  // what the catalogue lists for it, if anything
};

// 63 characters plus the NUL fill a 64-byte name buffer exactly. A 64-character product would need
// 65 bytes, so its entry expects no listing.
const std::string k63(63, 'n');
const std::string k64(64, 'm');

// The product is the name before "dev.so", upper-cased. The suffix is matched case-sensitively, so
// "XYZDEV.SO" and "qrsdev.SO" give nothing, and "ev.so" lacks the suffix. Folders and links to
// folders are not listed. Dangling links, FIFOs and sockets are listed. "dev.so" lists an empty
// product. Bytes above 0x7F stay as they are.
const std::vector<Entry> kDriverFolder = {
    {"rx4070dev.so", Kind::File, "RX4070"},
    {"abcdev.so", Kind::File, "ABC"},
    {"Abcdev.so", Kind::File, "ABC"},  // duplicates stay
    {"readme.txt", Kind::File, std::nullopt},
    {"XYZDEV.SO", Kind::File, std::nullopt},
    {"xyzDev.so", Kind::File, std::nullopt},
    {"qrsdev.SO", Kind::File, std::nullopt},
    {"Mixdev.so", Kind::File, "MIX"},
    {"olddev.so", Kind::Folder, std::nullopt},
    {"linkeddev.so", Kind::LinkToFolder, std::nullopt},
    {"aliasdev.so", Kind::LinkToFile, "ALIAS"},
    {"lostdev.so", Kind::DanglingLink, "LOST"},
    {"fifodev.so", Kind::Fifo, "FIFO"},  // no folder: listed, though never loaded
    {"sockdev.so", Kind::Socket, "SOCK"},
    {"dev.so", Kind::File, ""},
    {"ev.so", Kind::File, std::nullopt},
    {"rx4070dev.so.1", Kind::File, std::nullopt},
    {"rx4070dev.so~", Kind::File, std::nullopt},
    {"a.b-c_1dev.so", Kind::File, "A.B-C_1"},
    {"\xc9\xe8" "b\xb1" "dev.so", Kind::File, "\xc9\xe8" "B\xb1"},
    {k63 + "dev.so", Kind::File, std::string(63, 'N')},
    {k64 + "dev.so", Kind::File, std::nullopt},
};

// An ASSERT failing inside this void helper only returns from Populate, and the test goes on with
// a partly filled folder. The link to a file is relative and resolves to readme.txt in the same
// folder. "target-folder" is not in the table, so it expects no product.
void Populate(const TempFolder& folder, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const std::string path = folder / e.name;
    switch (e.kind) {
      case Kind::File:
        WriteFile(path, "not a library\n");
        break;
      case Kind::Folder:
        testing_support::MakeFolder(path);
        break;
      case Kind::LinkToFolder:
        testing_support::MakeFolder(folder / "target-folder");
        ASSERT_EQ(symlink((folder / "target-folder").c_str(), path.c_str()), 0);
        break;
      case Kind::LinkToFile:
        ASSERT_EQ(symlink("readme.txt", path.c_str()), 0);
        break;
      case Kind::DanglingLink:
        ASSERT_EQ(symlink("nowhere/missing", path.c_str()), 0);
        break;
      case Kind::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::Socket:
        ASSERT_TRUE(testing_support::MakeSocketFile(path));
        break;
    }
  }
}

// The products the folder should give, in the system's listing order.
std::vector<std::string> ExpectedProducts(const TempFolder& folder, const std::vector<Entry>& entries) {
  // The expected list follows the system's own listing order, so the test compares order without
  // assuming kvlab sorts.
  std::map<std::string, std::optional<std::string>> byName;
  for (const Entry& e : entries) byName[e.name] = e.product;
  std::vector<std::string> products;
  for (const std::string& name : FolderOrder(folder.path())) {
    const auto it = byName.find(name);
    if (it != byName.end() && it->second) products.push_back(*it->second);
  }
  return products;
}

TEST(Catalogue, ListsExactlyTheFilesEndingInDevSoInListingOrder) {
  TempFolder folder;
  Populate(folder, kDriverFolder);
  int count = -1;
  ASSERT_EQ(Kvlab_GetSupportedProduct(folder.path().c_str(), &count), KVLAB_SUCCESS);
  const std::vector<std::string> expected = ExpectedProducts(folder, kDriverFolder);
  // 12 is how many kDriverFolder entries carry a product, the empty product included.
  ASSERT_EQ(expected.size(), 12u);
  EXPECT_EQ(count, static_cast<int>(expected.size()));
  EXPECT_EQ(ListedProducts(count), expected);
}

TEST(Catalogue, TrailingSeparatorAndRelativeFolderListAlike) {
  TempFolder folder;
  testing_support::MakeFolder(folder / "drivers");
  WriteFile(folder / "drivers/onedev.so", "");
  WriteFile(folder / "drivers/twodev.so", "");
  testing_support::CurrentFolder inside(folder.path());
  // Absolute, trailing slash, relative, "./" prefix and a doubled slash. The relative ones resolve
  // against the folder that CurrentFolder entered. The products are sorted before comparing, so
  // only the set is checked.
  for (const std::string& name : {folder / "drivers", folder / "drivers/", std::string("drivers"),
                                  std::string("./drivers/"), std::string("drivers//")}) {
    int count = 0;
    ASSERT_EQ(Kvlab_GetSupportedProduct(name.c_str(), &count), KVLAB_SUCCESS) << name;
    std::vector<std::string> products = ListedProducts(count);
    std::sort(products.begin(), products.end());
    EXPECT_EQ(products, (std::vector<std::string>{"ONE", "TWO"})) << name;
  }
}

TEST(Catalogue, NullOrEmptyFolderListsTheDriverFolderBesideTheProgram) {
  int countNull = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(nullptr, &countNull), KVLAB_SUCCESS);
  const std::vector<std::string> fromNull = ListedProducts(countNull);
  int countEmpty = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct("", &countEmpty), KVLAB_SUCCESS);
  EXPECT_EQ(ListedProducts(countEmpty), fromNull);
  int countNamed = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(KVLAB_TEST_DRIVER_DIR, &countNamed), KVLAB_SUCCESS);
  EXPECT_EQ(ListedProducts(countNamed), fromNull);
  // These are test plug-ins that the driver folder beside the program holds.
  for (const char* product : {"LOADREC", "LOADFAIL", "LOADBARE"}) {
    EXPECT_NE(std::find(fromNull.begin(), fromNull.end(), product), fromNull.end()) << product;
  }
}

TEST(Catalogue, NullCountStillRebuildsTheList) {
  TempFolder first;
  WriteFile(first / "firstdev.so", "");
  TempFolder second;
  WriteFile(second / "seconddev.so", "");
  int count = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(first.path().c_str(), &count), KVLAB_SUCCESS);
  ASSERT_EQ(count, 1);
  // With count null the call still replaces the list: index 0 now reads "SECOND" rather than
  // "FIRST".
  ASSERT_EQ(Kvlab_GetSupportedProduct(second.path().c_str(), nullptr), KVLAB_SUCCESS);
  EXPECT_EQ(ListedProducts(1), std::vector<std::string>{"SECOND"});
}

TEST(Catalogue, FailedListingKeepsTheEarlierListAndCount) {
  TempFolder folder;
  WriteFile(folder / "keptdev.so", "");
  WriteFile(folder / "plain-file", "");
  int count = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(folder.path().c_str(), &count), KVLAB_SUCCESS);
  ASSERT_EQ(count, 1);

  struct Case {
    std::string folder;
    KvError result;
  };
  for (const Case& c : {Case{folder / "no-such-folder", KVLAB_E_PATH_NOT_FOUND},
                        Case{folder / "no-such-folder/", KVLAB_E_PATH_NOT_FOUND}}) {
    // 77 is set before each failing call, so an unchanged 77 afterwards shows the count was not
    // written.
    count = 77;
    EXPECT_EQ(Kvlab_GetSupportedProduct(c.folder.c_str(), &count), c.result) << c.folder;
    EXPECT_EQ(count, 77) << c.folder;
    EXPECT_EQ(ListedProducts(1), std::vector<std::string>{"KEPT"}) << c.folder;
  }

  // A file where a folder is expected fails too, without touching the list.
  count = 77;
  EXPECT_NE(Kvlab_GetSupportedProduct((folder / "plain-file").c_str(), &count), KVLAB_SUCCESS);
  EXPECT_EQ(count, 77);
  EXPECT_EQ(ListedProducts(1), std::vector<std::string>{"KEPT"});
}

TEST(Catalogue, IndexAtOrPastTheEndLeavesTheBufferUntouched) {
  TempFolder folder;
  WriteFile(folder / "onlydev.so", "");
  int count = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(folder.path().c_str(), &count), KVLAB_SUCCESS);
  ASSERT_EQ(count, 1);
  // Index 1 equals the count. 0x80000000 and 0xFFFFFFFF are negative when read as a 32-bit signed
  // int.
  for (unsigned index : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
    char name[64];
    std::memset(name, 0x5A, sizeof name);
    EXPECT_EQ(Kvlab_GetProductName(index, name), KVLAB_E_INVALID_ARGUMENT) << index;
    // All 64 bytes still 0x5A means kvlab wrote nothing, not even a NUL.
    EXPECT_EQ(std::count(name, name + sizeof name, 0x5A), 64) << index;
  }
  // A null buffer is refused even at index 0, which is in range.
  EXPECT_EQ(Kvlab_GetProductName(0, nullptr), KVLAB_E_INVALID_ARGUMENT);
}

TEST(Catalogue, AnEmptyFolderGivesAnEmptyList) {
  TempFolder folder;
  int count = -1;
  ASSERT_EQ(Kvlab_GetSupportedProduct(folder.path().c_str(), &count), KVLAB_SUCCESS);
  EXPECT_EQ(count, 0);
  char name[64] = "x";
  EXPECT_EQ(Kvlab_GetProductName(0, name), KVLAB_E_INVALID_ARGUMENT);
}

TEST(Catalogue, SixtyThreeCharacterNameFillsTheBufferExactly) {
  TempFolder folder;
  WriteFile(folder / (k63 + "dev.so"), "");
  int count = 0;
  ASSERT_EQ(Kvlab_GetSupportedProduct(folder.path().c_str(), &count), KVLAB_SUCCESS);
  ASSERT_EQ(count, 1);
  char name[64];
  std::memset(name, 0x5A, sizeof name);
  ASSERT_EQ(Kvlab_GetProductName(0, name), KVLAB_SUCCESS);
  // The 63 upper-cased characters sit in bytes 0 to 62 and the NUL in byte 63.
  EXPECT_EQ(std::string(name, 63), std::string(63, 'N'));
  EXPECT_EQ(name[63], '\0');
}

TEST(Version, ClearsAll64BytesBeforeTheText) {
  char text[64];
  std::memset(text, 0xA5, sizeof text);
  ASSERT_EQ(Kvlab_GetVersion(text), KVLAB_SUCCESS);
  EXPECT_EQ(std::string(text), "25.07.13.1838");
  // The text is 13 characters long, so bytes 13 to 63, 51 in all, must be NUL. This shows that the
  // whole buffer was cleared, not just one terminator written.
  EXPECT_EQ(std::count(text + 13, text + 64, '\0'), 51);
  // A null buffer gives KVLAB_E_NO_MEMORY here, not KVLAB_E_INVALID_ARGUMENT.
  EXPECT_EQ(Kvlab_GetVersion(nullptr), KVLAB_E_NO_MEMORY);
}

}  // namespace
