// A server's memory as the bench reads it, and the median of several starts.
#pragma once

#include "report.h"

#include <QList>

namespace bench {

// Its RSS, PSS, private dirty memory and resident memory by mapping, now.
MemoryReading readMemory(qint64 pid);

// Each figure's median over several starts of the same server. The pages a
// start maps vary: its libraries land at random addresses (ASLR), and the
// kernel maps the cached pages around a faulted one in windows aligned to
// those addresses, so one start's RSS and PSS move by some hundred KiB.
MemoryReading medianReading(const QList<MemoryReading> &readings);

} // namespace bench
