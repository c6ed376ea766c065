/*
 * Helpers that tie the tests to the real plug-in. DriverDir finds the driver folder beside the
 * test program, and DriverFactory takes the factory symbol from the copy kvlab already loaded.
 * CountOpenFds and CountThreads count /proc entries. Device and DriverFolderFile release their
 * device or file when they go. SettingsFileText builds the exact bytes a save should produce, with
 * CRLF line ends and a fixed order of sections and keys.
 */
#include "rx4070_test_support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace rx4070test {
namespace {

int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  // Throws instead of returning a count, so a listing that cannot be read never passes for an
  // unchanged one.
  if (dir == nullptr) throw std::runtime_error(std::string("cannot list ") + folder);
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips every name starting with '.', which includes "." and "..".
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

std::string DriverDir() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot read the program path");
  const std::string program(path, static_cast<size_t>(n));
  // rfind('/') + 1 keeps the final slash, so the folder name appends directly.
  return program.substr(0, program.rfind('/') + 1) + "kvdevice/";
}

KvDriverFactory DriverFactory() {
  // Loading through kvlab first makes sure the copy looked up is the one kvlab uses.
  if (Kvlab_GetDeviceCount("RX4070") != 1) return nullptr;
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so this loads nothing new.
  void* library = dlopen((DriverDir() + "rx4070dev.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<KvDriverFactory>(dlsym(library, kDriverFactoryName));
}

int CountOpenFds() { return CountEntries("/proc/self/fd"); }
int CountThreads() { return CountEntries("/proc/self/task"); }

DriverFolderFile::DriverFolderFile(const std::string& stem)
    : path_(DriverDir() + stem + "_" + std::to_string(getpid()) + ".ini") {}

DriverFolderFile::~DriverFolderFile() { std::remove(path_.c_str()); }

Device::Device(const std::string& text) : result_(Kvlab_Create(text.c_str(), &handle_)) {}

Device::~Device() {
  // Deletes only when Kvlab_Create wrote a handle; a failed create leaves it null.
  if (handle_ != nullptr) Kvlab_Delete(handle_);
}

std::string SettingsFileText(const Settings& s) {
  std::string text;
  text += "[DeviceDecription]\r\n";
  text += "ConnType=" + std::to_string(s.connType) + "\r\n";
  text += "DeviceInx=" + std::to_string(s.deviceInx) + "\r\n";
  text += "ProductName=rx4070\r\n";
  text += "[NetSet]\r\n";
  text += "CmdPort=" + std::to_string(s.cmdPort) + "\r\n";
  text += "IP=" + s.ip + "\r\n";
  text += "NeedConnect=" + std::to_string(s.needConnect) + "\r\n";
  text += "[SerialSet]\r\n";
  text += "BuadRate=" + std::to_string(s.baudRate) + "\r\n";
  text += "ParityBit=" + std::string(1, s.parity) + "\r\n";
  text += "SPName=" + s.spName + "\r\n";
  text += "StopBits=" + std::to_string(s.stopBits) + "\r\n";
  return text;
}

}  // namespace rx4070test
