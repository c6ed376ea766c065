// Calls kvlab through its public header alone, from C++: consumer <folder that does not exist>
#include <kvlab/kvlab.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  // The 64-byte buffer starts as zero bytes, and resize then cuts it at the first zero byte; a
  // version text of 5 characters leaves a size of 5.
  std::string version(64, '\0');
  const KvError result = Kvlab_GetVersion(&version[0]);
  version.resize(version.find('\0'));
  KvlabDevice* device = nullptr;
  int count = -1;
  // The calls are chained with &&, so each call runs only if every earlier one answered as
  // expected, and any failure gives the same message. device is still nullptr here, so Delete is
  // handed a null handle.
  const bool ok = result == KVLAB_SUCCESS && !version.empty() &&
                  Kvlab_Create("", nullptr) == KVLAB_E_INVALID_ARGUMENT &&
                  Kvlab_Delete(device) == KVLAB_E_INVALID_HANDLE && Kvlab_DoGetChMaxCount(nullptr) == 0 &&
                  Kvlab_GetSupportedProduct(argv[1], &count) == KVLAB_E_PATH_NOT_FOUND && count == -1;
  if (!ok) {
    std::fprintf(stderr, "consumer: a call answered unexpectedly\n");
    return 1;
  }
  std::printf("C++ consumer linked kvlab %s\n", version.c_str());
  return 0;
}
