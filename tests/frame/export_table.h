#pragma once
#include <string>
#include <vector>

// The names of the device exports that the export table drives, one per row.
std::vector<std::string> DeviceExportNames();
