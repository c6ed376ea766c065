// The start of the connection dialog with a driver folder that holds, beside the real RX4070
// plug-in, kvlab itself under plug-in names (a link to the library and a copy of it) and a FIFO
// named like a plug-in. The start asks each listed product for its device count: it ends, lists
// only the RX4070, and connects as it always does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "kvlab/kvlab.h"
#include "quillpad_fixture.h"

namespace quilltest {
namespace {

// The entries of the program's driver folder made for the test, removed when it ends.
class OddEntries {
 public:
  OddEntries() : folder_(ProgramDir() + "kvdevice/") {
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>(&Kvlab_Create), &info) != 0 && info.dli_fname != nullptr;
    const std::string library = found ? info.dli_fname : "";
    Remove();
    ok_ = !library.empty() && symlink(library.c_str(), Link().c_str()) == 0 && mkfifo(Fifo().c_str(), 0600) == 0;
    if (ok_) testing_support::CopyFile(library, Copy());
  }
  ~OddEntries() { Remove(); }
  OddEntries(const OddEntries&) = delete;
  OddEntries& operator=(const OddEntries&) = delete;

  bool Ok() const { return ok_; }
  std::string Link() const { return folder_ + "kvlabdev.so"; }
  std::string Copy() const { return folder_ + "kvlabcopydev.so"; }
  std::string Fifo() const { return folder_ + "fifodev.so"; }

 private:
  void Remove() const {
    for (const std::string& path : {Link(), Copy(), Fifo()}) std::remove(path.c_str());
  }
  std::string folder_;
  bool ok_ = false;
};

// Should the start wait on the FIFO after all, this opens it for writing after a generous bound,
// so that the start ends and the test fails instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(const std::string& fifo)
      : thread_([this, fifo] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) return;
          fired_ = true;
          const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (writer >= 0) close(writer);
        }) {}
  ~FifoWatchdog() { Stop(); }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Ends the watch; true when it had to open the FIFO.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class StartTest : public QuillpadTest {
 protected:
  // The start, watched for a wait on the FIFO.
  CInfoDlg& StartWatched(const OddEntries& entries) {
    FifoWatchdog watchdog(entries.Fifo());
    CInfoDlg& info = Start();
    EXPECT_FALSE(watchdog.Stop()) << "the start waited on the FIFO";
    return info;
  }
};

TEST_F(StartTest, KvlabAndAFifoInTheDriverFolderLeaveTheStartAsItIs) {
  OddEntries entries;
  ASSERT_TRUE(entries.Ok()) << std::strerror(errno);
  LoopbackModule module;
  ASSERT_TRUE(module.Start());
  PointAt(module);
  CInfoDlg& info = StartWatched(entries);
  QComboBox* products = info.ItemAs<QComboBox>(1055);
  ASSERT_EQ(products->count(), 1);
  EXPECT_EQ(products->itemText(0), "RX4070");
  ASSERT_NE(Dialog(Key(module)), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return module.Connections() == 1; }));
  CloseInfo();
  info_.reset();

  // A saved product that is kvlab itself: its creation is refused, and the start goes on.
  WriteSettings({{"ProductName", "KVLABCOPY"}});
  StartWatched(entries);
  EXPECT_EQ(FrameLogLines(), QStringList{"Kvlab_Create error:80000008"});
  EXPECT_TRUE(info_->m_mapDlg.empty());
}

}  // namespace
}  // namespace quilltest
