#pragma once

#include <QtGlobal>

// This process's memory as the kernel counts it (/proc/self/status), in bytes.
namespace bench {

qint64 residentBytes(); // VmRSS
qint64 peakResidentBytes(); // VmHWM
// Starts the peak over from what is resident now (/proc/self/clear_refs); false when the kernel
// does not allow it.
bool resetPeak();
// CPUs this process may run on (its affinity, as taskset sets it).
int usableCores();

} // namespace bench
