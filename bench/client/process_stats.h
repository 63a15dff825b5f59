// What /proc says about a process: resident memory, by mapping too, how
// often its threads were switched in, the CPU time they took, and which of
// its children runs a given program.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace bench {

// VmRSS in KiB.
long residentKiB(qint64 pid);
// Pss in KiB (smaps_rollup): each page counted once over the processes that
// share it, so that a daemon and its helper are not charged twice for the
// runtime pages both map.
long proportionalKiB(qint64 pid);
// Private_Dirty in KiB: memory only this process holds and that cannot be
// dropped and read back from a file (heap, stacks, relocated library data).
long privateDirtyKiB(qint64 pid);
// Resident KiB per mapping: the file's name, or "[anonymous]" for heap,
// stacks and other memory without a file.
QMap<QString, long> residentByMapping(qint64 pid);
// Voluntary and involuntary context switches of all its threads: every
// wake-up of a thread counts at least once.
long contextSwitches(qint64 pid);
// CPU time its threads have taken so far, in microseconds: what getrusage
// would say of it once reaped, read while it runs.
double cpuMicros(qint64 pid);
// The children of all its threads.
QList<qint64> childrenOf(qint64 pid);
// Its child running `program` (named by file name, in any argument of the
// command line, so that a child started under valgrind counts too); 0 for none.
qint64 childRunning(qint64 pid, const QString &program);

} // namespace bench
