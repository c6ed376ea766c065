/*
 * Checks platform::LexicalFullPath, which makes a path absolute against the current folder. It
 * folds ".", ".." and doubled separators as text, without looking at the disk.
 */
#include "platform/full_path.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

struct PathCase {
  std::string in;
  std::string out;  // with "@" standing for the current folder
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.in); }

class LexicalFullPathCases : public ::testing::TestWithParam<PathCase> {};

TEST_P(LexicalFullPathCases, FoldsWithoutLookingAtTheDisk) {
  testing_support::TempFolder temp;
  testing_support::CurrentFolder inside(temp.path());
  std::string expected = GetParam().out;
  // The "@" is replaced by the temporary folder, which is also the current one during the call.
  if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, temp.path());
  EXPECT_EQ(platform::LexicalFullPath(GetParam().in), expected) << GetParam().in;
}

// Worked examples: "" stays "", and ".." above the root stops at "/". A trailing separator is
// kept. "..." is an ordinary name, and a backslash is no separator.
INSTANTIATE_TEST_SUITE_P(Cases, LexicalFullPathCases,
                         ::testing::Values(PathCase{"", ""}, PathCase{"a.ini", "@/a.ini"},
                                           PathCase{"./x/../y/b.ini", "@/y/b.ini"}, PathCase{"/a//b/./c", "/a/b/c"},
                                           PathCase{"/a/b/../../../c", "/c"}, PathCase{"/..", "/"},
                                           PathCase{"/a/b/", "/a/b/"}, PathCase{"missing/dir/", "@/missing/dir/"},
                                           PathCase{"/a/.../b", "/a/.../b"}, PathCase{"a\\b.ini", "@/a\\b.ini"}));

}  // namespace
