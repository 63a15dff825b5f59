// What /proc says about a process: resident memory, by mapping too, and how
// often its threads were switched in.
#pragma once

#include <QMap>
#include <QString>

namespace bench {

// VmRSS in KiB.
long residentKiB(qint64 pid);
// Private_Dirty in KiB: memory only this process holds and that cannot be
// dropped and read back from a file (heap, stacks, relocated library data).
long privateDirtyKiB(qint64 pid);
// Resident KiB per mapping: the file's name, or "[anonymous]" for heap,
// stacks and other memory without a file.
QMap<QString, long> residentByMapping(qint64 pid);
// Voluntary and involuntary context switches of all its threads: every
// wake-up of a thread counts at least once.
long contextSwitches(qint64 pid);

} // namespace bench
