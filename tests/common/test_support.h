#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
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
// The names in a folder.
std::set<std::string> Entries(const std::string& folder);
// The inode number of the file at path (links followed); 0 when there is none.
ino_t InodeOf(const std::string& path);
// Leaves a socket file at path: a Unix socket bound there and closed. False when it cannot.
bool MakeSocketFile(const std::string& path);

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

// The calling thread in a mount namespace of its own whose mounts are private: no other process
// sees what is mounted in it, and nothing stays mounted should the test program die. The thread
// returns to its old namespace when the object goes. Needs root: Ok() is false otherwise, and
// Error() says what failed.
class PrivateMounts {
 public:
  PrivateMounts();
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  int original_ = -1;  // the thread's own mount namespace, to go back to
  bool entered_ = false;
  bool ok_ = false;
  std::string error_;
};

// A tmpfs of the given size (a few KiB) mounted at a folder of its own for one test, in a
// private mount namespace of the calling thread, and unmounted when the object goes. Needs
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
  // Takes up the free space with the file "filler", all but leave bytes (rounded down to whole
  // pages); true when a write failed for want of space and the space left is then as asked.
  bool Fill(size_t leave = 0);

 private:
  TempFolder folder_;
  std::string path_;
  size_t bytes_;
  PrivateMounts mounts_;
  bool mounted_ = false;
  std::string error_;
};

// The file source bound onto the existing file target (mount --bind) in a private mount
// namespace of the calling thread, and unbound when the object goes. Needs root.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool Ok() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string target_;
  PrivateMounts mounts_;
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

// The user and group nobody.
constexpr unsigned kNobody = 65534;

// A child process that runs work as another user: when this process is root, the child first
// takes the user and group given (and no further groups), so that permission bits hold for it
// as for that user; otherwise it runs as this process's user. Finish() waits for it and returns
// the text that work returned.
class ChildAs {
 public:
  ChildAs(unsigned uid, unsigned gid, const std::function<std::string()>& work);
  ~ChildAs();
  ChildAs(const ChildAs&) = delete;
  ChildAs& operator=(const ChildAs&) = delete;

  ChildReport Finish();

 private:
  int pid_ = -1;
  int channel_ = -1;
  std::string error_;
};

// Runs work in a child as the given user and waits for it (see ChildAs).
ChildReport RunAs(unsigned uid, unsigned gid, const std::function<std::string()>& work);

// Runs work in a child which, when this process is root, first gives up root for the user and
// group nobody (65534). The text that work returns comes back in the report.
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

// Holds a file as an in-place save does while it writes it: the exclusive lock on the whole
// file, taken on a descriptor open for writing, until Finish() or the object goes.
class InPlaceSave {
 public:
  explicit InPlaceSave(const std::string& path);
  ~InPlaceSave();
  InPlaceSave(const InPlaceSave&) = delete;
  InPlaceSave& operator=(const InPlaceSave&) = delete;

  bool Locked() const { return locked_; }
  // Writes text over the start of the file and cuts the file to length bytes.
  bool Write(const std::string& text, size_t length);
  // The save is done: the lock goes with the descriptor.
  void Finish();

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// What came of a read made while an in-place save of the file ran (ReadDuringAnInPlaceSave).
struct ReadDuringSave {
  bool held = false;           // the save could hold the file
  bool readWhileHeld = false;  // the read came back while the save still held the file
};

// An in-place save of the file at path to whole, with read made while it runs: the save holds
// the file with the first part bytes of whole written over the old contents, starts read on a
// thread of its own and gives it up to 200 ms to come back (a read that takes no lock reads the
// half-written file at once), then writes the rest and lets go. read has come back when this
// returns.
ReadDuringSave ReadDuringAnInPlaceSave(const std::string& path, const std::string& whole, size_t part,
                                       const std::function<void()>& read);

// The kernel's fs.protected_symlinks held at a wanted value for the object's life: 1 as the
// distributions set it (a link in a sticky folder that everyone may write is followed only by
// its owner or where the folder's owner owns it), or 0 (every link is followed). The constructor
// writes the wanted value when it finds the other one, and the destructor writes back what it
// found when it finds the value it wrote (other processes may change the setting meanwhile;
// Set() writes the wanted value again). One object of all test programs at a time holds the
// setting: a second one waits for the first to go (a minute at most). Needs root: Ok() is false
// otherwise, and Error() says why.
class ProtectedSymlinks {
 public:
  explicit ProtectedSymlinks(int wanted = 1);
  ~ProtectedSymlinks();
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  // Whether it was off when the object was made.
  bool FoundOff() const { return found_ == 0; }
  // Writes the wanted value when it reads the other one now; true when it then reads the
  // wanted one.
  bool Set();
  // The setting as it reads now: 0 or 1, -1 when it cannot be read.
  static int Read();

 private:
  int wanted_;
  int found_ = -1;
  int lock_ = -1;
  bool ok_ = false;
  bool wrote_ = false;
  std::string error_;
};

// How many descriptors of this process are open on the file at path (a link is followed, so a
// pseudo-terminal is counted by the name the system gives it).
int OpenDescriptorsOn(const std::string& path);

}  // namespace testing_support
