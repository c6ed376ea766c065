// Buffered acquisition: the acquisition thread and the read side of the ring buffer.
#include "kvdevice/kv_device.h"

int KvDevice::GetEnabledChannelCount() { return 0; }
KvError KvDevice::StartDaqThread() { return NotSupported; }
KvError KvDevice::StopDaqThread() { return NotSupported; }
void KvDevice::DaqThreadLoop() {}

KvError KvDevice::SFGetCanReadBytesCount(unsigned*) { return NotSupported; }
KvError KvDevice::SFRead(unsigned, void*, unsigned*) { return NotSupported; }
KvError KvDevice::BufferGetGcFromBc(unsigned, unsigned*) { return NotSupported; }
