#pragma once
// The tests' side of the recording plug-in: its state, found in the copy that kvlab loaded.
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvlab/kvlab.h"
#include "share_recorder.h"

namespace sharerec {

inline State& Recorder() {
  static State* state = [] {
    // kvlab loads the plug-in on the first creation.
    KvlabDevice* device = nullptr;
    if (Kvlab_Create("SHAREREC,probe", &device) != KVLAB_SUCCESS) return static_cast<State*>(nullptr);
    Kvlab_Delete(device);
    void* plugin = dlopen(SHAREREC_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (plugin == nullptr) return static_cast<State*>(nullptr);
    auto accessor = reinterpret_cast<State* (*)()>(dlsym(plugin, kShareRecStateSymbol));
    dlclose(plugin);  // drops only the reference taken here
    return accessor == nullptr ? nullptr : accessor();
  }();
  if (state == nullptr) throw std::runtime_error("sharerecdev.so was not loaded by kvlab");
  return *state;
}

// The calls written down since the last take.
inline std::vector<std::string> TakeJournal() {
  State& state = Recorder();
  const std::lock_guard<std::mutex> hold(state.lock);
  std::vector<std::string> calls;
  calls.swap(state.journal);
  return calls;
}

}  // namespace sharerec
