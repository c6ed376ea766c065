// Test plug-in "loadlinkeddev.so": it links libkvlab.so for its debug print and defines no
// factory of its own. A lookup of the factory's name on this plug-in finds kvlab's own
// Kvlab_Create among the exports of the library it links.
#include "kvlab/kvlab.h"

extern "C" __attribute__((visibility("default"))) void LoadLinkedGreet() { Kvlab_DebugPrint("loadlinked\n"); }
