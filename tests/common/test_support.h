#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. path() has no trailing "/".
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file, creating or truncating it; aborts the test program on failure.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void MakeFolder(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

// Changes the current folder and changes it back when the object goes.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::string saved_;
};

// Sets an environment variable (or removes it, for a null value) and restores the old state
// when the object goes.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const char* value);
  ~EnvironmentVariable();
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Everything written to file descriptor 2 between construction and Take(): the descriptor is
// pointed at a temporary file meanwhile, so writes of any library in the process are caught.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns what was written; later calls return "".
  std::string Take();

 private:
  int saved_ = -1;
  int file_ = -1;
};

// Folder of the running test program, ending in "/".
std::string ProgramFolder();

// A tmpfs of the given size (a few KiB) mounted at a folder of its own for one test, and
// unmounted when the object goes. It is mounted in a mount namespace of the calling thread's
// own, so no other process sees it and none stays mounted should the test program die. Needs
// root: Ok() is false otherwise, and Error() says what failed.
class ScratchFileSystem {
 public:
  explicit ScratchFileSystem(size_t bytes);
  ~ScratchFileSystem();
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Mounts it again read-only; true on success.
  bool MakeReadOnly();
  // Takes up the free space with the file "filler"; true when a write then failed for want of
  // space.
  bool Fill();

 private:
  TempFolder folder_;
  std::string path_;
  size_t bytes_;
  int original_ = -1;  // the thread's own mount namespace, to go back to
  bool entered_ = false;
  bool mounted_ = false;
  std::string error_;
};

// A small ext2 file system on a loop device, mounted at a folder of its own in a mount namespace
// of the calling thread's own (as ScratchFileSystem), whose device can be cut short under a file
// so that a read of the file gives its first block and then fails with an I/O error, as a disk
// with bad sectors does. Needs root, mkfs.ext2 and loop devices: Ok() is false otherwise, and
// Error() says why. The device goes when the object goes, or with the process.
class FailingDisk {
 public:
  FailingDisk();
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Error() const { return error_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes the file (contents of more than one block, 4096 bytes), then cuts the device short
  // after its first block; true when done.
  bool WriteAndCut(const std::string& name, const std::string& contents);

 private:
  bool Fail(const std::string& what);
  TempFolder folder_;
  std::string image_;
  std::string path_;
  int imageFd_ = -1;
  int loopFd_ = -1;
  int original_ = -1;
  bool entered_ = false;
  bool mounted_ = false;
  std::string error_;
};

// What a child of RunUnprivileged gave back.
struct ChildReport {
  bool ran = false;  // false: the child could not be started or could not give up root
  std::string text;  // what the work returned, or why the child did not run or how it ended
};

// Runs work in a child process which, when this process is root, first gives up root for the
// user and group nobody (65534), so that permission bits hold for it as for any user. The text
// that work returns comes back in the report.
ChildReport RunUnprivileged(const std::function<std::string()>& work);

// Lets go of a reader that waits in open() on a FIFO for a writer that never comes, so that a
// test of code that must never wait there ends with a failure instead of hanging. From `after`
// on, it opens the FIFO's writing end without waiting, which succeeds only while a reader has
// the FIFO open, and closes it at once: the reader sees the end of its input. Rescued() tells
// whether that ever succeeded. It stops when the object goes, and after two minutes at most.
class FifoRescuer {
 public:
  FifoRescuer(const std::string& path, std::chrono::milliseconds after);
  ~FifoRescuer();
  FifoRescuer(const FifoRescuer&) = delete;
  FifoRescuer& operator=(const FifoRescuer&) = delete;

  bool Rescued() const { return rescued_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

// How many descriptors of this process are open on the file at path (a link is followed, so a
// pseudo-terminal is counted by the name the system gives it).
int OpenDescriptorsOn(const std::string& path);

}  // namespace testing_support
