#include "test_support.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testing_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "test support: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kvlab-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void MakeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) Fail("cannot make " + path);
}

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) Fail("cannot copy " + from + " to " + to);
}

CurrentFolder::CurrentFolder(const std::string& path) : saved_(std::filesystem::current_path().string()) {
  if (chdir(path.c_str()) != 0) Fail("cannot change to " + path);
}

CurrentFolder::~CurrentFolder() {
  if (chdir(saved_.c_str()) != 0) Fail("cannot change back to " + saved_);
}

EnvironmentVariable::EnvironmentVariable(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

EnvironmentVariable::~EnvironmentVariable() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/kvlab-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) Fail("mkstemp failed");
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  if (saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) Fail("cannot redirect standard error");
}

StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
  if (saved_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  std::string text;
  char buffer[4096];
  lseek(file_, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = read(file_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(file_);
  file_ = -1;
  return text;
}

std::string ProgramFolder() {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  return program.substr(0, program.rfind('/') + 1);
}

int OpenDescriptorsOn(const std::string& path) {
  char resolved[PATH_MAX] = {};
  const std::string target = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    char link[PATH_MAX] = {};
    const std::string name = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(name.c_str(), link, sizeof link - 1);
    if (length > 0 && target == std::string(link, static_cast<std::size_t>(length))) ++count;
  }
  closedir(folder);
  return count;
}

}  // namespace testing_support
