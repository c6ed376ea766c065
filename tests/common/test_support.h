#pragma once
#include <string>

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

// How many descriptors of this process are open on the file at path (a link is followed, so a
// pseudo-terminal is counted by the name the system gives it).
int OpenDescriptorsOn(const std::string& path);

}  // namespace testing_support
