// Stands in for a network stack that cannot be started.
#include "network_startup.h"

KvError StartNetworkStack() { return SocketError; }
