#pragma once
// The program's dialog resources: the connection dialog (132) and the device test dialog (102).
#include "dialogkit/control_table.h"

const dialogkit::DialogTemplate& InfoDlgResource();
const dialogkit::DialogTemplate& LumoDlgResource();
