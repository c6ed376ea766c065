#pragma once
#include "kvdevice/kv_error.h"

// Starts the network stack that the driver's sockets need, once, when the plug-in is loaded.
// Returns Success, or SocketError when the stack cannot be started.
KvError StartNetworkStack();
