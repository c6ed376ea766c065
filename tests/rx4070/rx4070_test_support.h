#pragma once
#include <string>

// The tests see the handle as what it is, the driver's device object, to reach the
// operations that have no export.
#define KVLAB_BUILDING_LIBRARY
#include "kvdevice/kv_device_i.h"
#include "kvdevice/kv_driver.h"
#include "kvlab/kvlab.h"
#include "test_support.h"

namespace rx4070test {

// The driver folder beside this program, ending in "/": where the real plug-in lives and
// where settings files must lie to be opened with it.
std::string DriverDir();

// The real plug-in's factory, looked up in the copy kvlab has loaded.
KvDriverFactory DriverFactory();

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Open file descriptors and threads of this process.
int CountOpenFds();
int CountThreads();

// A file in the driver folder, named uniquely for this process, removed when the object goes.
class DriverFolderFile {
 public:
  explicit DriverFolderFile(const std::string& stem);
  ~DriverFolderFile();
  DriverFolderFile(const DriverFolderFile&) = delete;
  DriverFolderFile& operator=(const DriverFolderFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A device made through Kvlab_Create and deleted through Kvlab_Delete.
class Device {
 public:
  explicit Device(const std::string& text);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  KvError result() const { return result_; }
  KvlabDevice* handle() const { return handle_; }
  KvDeviceI* operator->() const { return handle_; }

 private:
  KvlabDevice* handle_ = nullptr;  // before result_, which is initialised by writing it
  KvError result_;
};

// The settings a device writes to its settings file.
struct Settings {
  int connType = 0;
  int deviceInx = 1;
  std::string ip = "192.168.1.126";
  int cmdPort = 502;
  int needConnect = 0;
  std::string spName;
  int baudRate = 9600;
  char parity = 'N';
  int stopBits = 1;
};

// The bytes of the settings file of a device named by product "rx4070" with these settings.
std::string SettingsFileText(const Settings& settings);

}  // namespace rx4070test
