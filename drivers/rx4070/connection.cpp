// Connection management: the Modbus TCP connect with its UDP handshake, the keeper thread that
// reconnects a network device, and the serial connections shared by the devices of one port.
// Not built yet: NeedConnect, SerialOpen, SerialClose and NetClose keep the base answers.
#include "rx4070_dev.h"
