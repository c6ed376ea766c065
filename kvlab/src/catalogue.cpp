// The product catalogue: which products have a driver plug-in in a folder.
#define KVLAB_BUILDING_LIBRARY
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/folders.h"
#include "kvlab/kvlab.h"

namespace {

constexpr size_t kMaxProductName = 63;

// Built empty when the library is loaded; replaced whole by each successful listing. Callers
// list and look up names from one thread at a time.
std::vector<std::string>& SupportedProductList() {
  static std::vector<std::string> list;
  return list;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The product a plug-in path names: the text between its last "/" and the suffix, which must
// match byte for byte. False when the path names no plug-in.
bool ProductFromPath(const std::string& path, std::string& product) {
  const size_t suffix = std::strlen(kDriverSuffix);
  if (path.size() < suffix || path.compare(path.size() - suffix, suffix, kDriverSuffix) != 0) return false;
  const size_t stem = path.size() - suffix;
  const size_t slash = path.rfind('/', stem == 0 ? 0 : stem - 1);
  if (slash == std::string::npos || slash >= stem) return false;
  product = UpperAscii(path.substr(slash + 1, stem - slash - 1));
  return true;
}

// Full paths of the entries of folder that are not folders (links followed; a dangling link
// counts as a file), in the order the system lists them.
KvError ListFiles(const std::string& folder, std::vector<std::string>& files) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return PathNotFound;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    const std::string path = prefix + entry->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      // A link whose target is missing counts like a file; any other failure fails the listing.
      if (errno == ENOENT || errno == ENOTDIR) {
        files.push_back(path);
        continue;
      }
      return PathNotFound;
    }
    if (!S_ISDIR(info.st_mode)) files.push_back(path);
  }
  return errno == 0 ? Success : PathNotFound;
}

}  // namespace

extern "C" {

KVLAB_API KvError Kvlab_GetSupportedProduct(const char* folder, int* count) {
  try {
    const std::string target = folder != nullptr && *folder != '\0' ? std::string(folder) : GetDriverDir();
    std::vector<std::string> files;
    if (const KvError result = ListFiles(target, files); result != Success) return result;

    std::vector<std::string> products;
    for (const auto& path : files) {
      std::string product;
      if (ProductFromPath(path, product) && product.size() <= kMaxProductName) products.push_back(std::move(product));
    }
    SupportedProductList().swap(products);
    if (count != nullptr) *count = static_cast<int>(SupportedProductList().size());
    return Success;
  } catch (...) {
    return NoMemory;
  }
}

KVLAB_API KvError Kvlab_GetProductName(unsigned int index, char* name) {
  const auto& list = SupportedProductList();
  if (index >= list.size() || name == nullptr) return InvalidArgument;
  const std::string& product = list[index];
  std::memcpy(name, product.c_str(), product.size() + 1);
  return Success;
}

}  // extern "C"
