#include "network_startup.h"

// POSIX sockets need no start-up.
KvError StartNetworkStack() { return Success; }
