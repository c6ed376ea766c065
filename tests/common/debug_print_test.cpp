/*
 * Checks Kvlab_DebugPrint in two layers. The first is the text it hands to the debug sink, caught
 * by swapping in a sink through platform::SetDebugSink. The second is where the platform output
 * sends that text, chosen by the KVLAB_DEBUG environment variable: nowhere, standard error, or a
 * file appended to. The output tests use StderrCapture and files in a TempFolder rather than a
 * sink.
 */
#include "common/debug_print.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "test_support.h"

namespace {

using testing_support::EnvironmentVariable;
using testing_support::StderrCapture;

// Collects what reaches the debug output while it lives.
class DebugCapture {
 public:
  // The lambda keeps this, so the capture must outlive every print made while it is the sink; the
  // destructor puts an empty sink back.
  DebugCapture() {
    platform::SetDebugSink([this](const std::string& text) { texts_.push_back(text); });
  }
  ~DebugCapture() { platform::SetDebugSink({}); }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

TEST(DebugPrint, FormatsPrintfStyleAndAddsNothing) {
  DebugCapture capture;
  Kvlab_DebugPrint("%s=%d,%04x|%5.2f", "ret", -7, 0xbeefu, 1.5);
  Kvlab_DebugPrint("no line end");
  Kvlab_DebugPrint("%s", "");
  // Each call yields exactly one text with no line end added, and an empty result still reaches
  // the sink as an empty string.
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"ret=-7,beef| 1.50", "no line end", ""}));
}

TEST(DebugPrint, CutsLongTextsTo1023Characters) {
  struct Case {
    size_t length;
    size_t reaches;
  };
  // Each case pairs a text length with how much reaches the sink: 1022 and 1023 pass whole, while
  // 1024 and 2000 are cut to their first 1023 characters.
  for (const Case c : {Case{1022, 1022}, Case{1023, 1023}, Case{1024, 1023}, Case{2000, 1023}}) {
    std::string text;
    // Letters cycle from a to z, so a cut at the wrong place changes the prefix that is compared.
    for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    DebugCapture capture;
    Kvlab_DebugPrint("%s", text.c_str());
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], text.substr(0, c.reaches)) << c.length;
  }
}

TEST(DebugPrint, NullFormatIsIgnored) {
  DebugCapture capture;
  const char* format = nullptr;
  // With a null format pointer, no text reaches the sink, not even an empty one.
  Kvlab_DebugPrint(format);
  EXPECT_TRUE(capture.texts().empty());
}

TEST(DebugOutput, SilentWithoutTheEnvironmentVariable) {
  // An unset variable (nullptr) and an empty value both keep the output silent.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    EnvironmentVariable debug("KVLAB_DEBUG", value);
    StderrCapture err;
    Kvlab_DebugPrint("hidden %d\n", 1);
    EXPECT_EQ(err.Take(), "");
  }
}

// "1" passes the texts to standard error unchanged, with nothing added between calls, so "and
// more" follows "shown 2\n" directly.
TEST(DebugOutput, OneWritesToStandardError) {
  EnvironmentVariable debug("KVLAB_DEBUG", "1");
  StderrCapture err;
  Kvlab_DebugPrint("shown %d\n", 2);
  Kvlab_DebugPrint("and more");
  EXPECT_EQ(err.Take(), "shown 2\nand more");
}

// Any other value is a path appended to: its earlier content stays, and nothing reaches standard
// error.
TEST(DebugOutput, AnyOtherValueIsAFileToAppendTo) {
  testing_support::TempFolder temp;
  const std::string path = temp / "debug.log";
  testing_support::WriteFile(path, "earlier\n");
  EnvironmentVariable debug("KVLAB_DEBUG", path.c_str());
  StderrCapture err;
  Kvlab_DebugPrint("first %s\n", "line");
  Kvlab_DebugPrint("second\n");
  EXPECT_EQ(err.Take(), "");
  EXPECT_EQ(testing_support::ReadFile(path), "earlier\nfirst line\nsecond\n");
}

// A path in a missing folder drops the print silently and creates no file.
TEST(DebugOutput, AFileThatCannotBeOpenedIsSilent) {
  testing_support::TempFolder temp;
  const std::string path = temp / "no-such-folder/debug.log";
  EnvironmentVariable debug("KVLAB_DEBUG", path.c_str());
  StderrCapture err;
  Kvlab_DebugPrint("lost\n");
  EXPECT_EQ(err.Take(), "");
  EXPECT_FALSE(testing_support::FileExists(path));
}

// Eight threads each write 200 lines of about 300 bytes to one file. A mixed line either fails the
// filler check or leaves fewer than 1600 distinct "thread:line" prefixes.
TEST(DebugOutput, LinesOfSeveralThreadsNeverMix) {
  testing_support::TempFolder temp;
  const std::string path = temp / "debug.log";
  EnvironmentVariable debug("KVLAB_DEBUG", path.c_str());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string filler(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i) Kvlab_DebugPrint("%d:%d:%s\n", t, i, filler.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream log(testing_support::ReadFile(path));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(log, line)) {
    // A line reads "t:i:filler", so the text before the second ':' names the single print it came
    // from.
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    ASSERT_EQ(line.substr(second + 1), filler);
    seen.insert(line.substr(0, second));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
