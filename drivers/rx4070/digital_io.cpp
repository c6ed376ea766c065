// The 40 digital inputs (function 2) and 40 outputs (function 15) and the module's channel
// range. Not built yet: the channel operations keep the base answers.
#include "rx4070_dev.h"
