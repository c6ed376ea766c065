// The module's parameter blocks (network, serial line, identity texts, watchdog, output
// settings) and their byte layouts. Not built yet: the block operations keep the base answers.
#include "rx4070_dev.h"
