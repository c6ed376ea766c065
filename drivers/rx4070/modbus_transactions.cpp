// Register-block reads (function 3) and writes (function 16) and the mapping of a failed
// Modbus request to a result code. Not built yet: MDReadfn3 and MDWritefn16 keep the base
// answers.
#include "rx4070_dev.h"
