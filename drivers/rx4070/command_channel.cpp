// UDP text commands to the module on its command port ("CLOSECMD", "GETTCPSTATUS", "RESET"):
// one datagram out, one reply back, a fresh socket per exchange. Not built yet: ResetClient
// keeps the base answer.
#include "rx4070_dev.h"
