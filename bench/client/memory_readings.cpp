/*
 * Reads a server's memory figures through the process_stats helpers and combines several such
 * readings into one. The combination takes each figure's median on its own, including every
 * mapping's resident size.
 */
#include "memory_readings.h"

#include "process_stats.h"

#include <algorithm>
#include <functional>

namespace bench {

namespace {

long median(QList<long> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value. For example, {3,1,4,2} sorts to
    // {1,2,3,4}, and index 4/2=2 gives 3.
    return values[values.size() / 2];
}

long medianOf(const QList<MemoryReading> &readings, const std::function<long(const MemoryReading &)> &figure)
{
    QList<long> values;
    for (const MemoryReading &reading : readings)
        values << figure(reading);
    return median(values);
}

} // namespace

MemoryReading readMemory(qint64 pid)
{
    MemoryReading reading;
    reading.residentKiB = residentKiB(pid);
    reading.proportionalKiB = proportionalKiB(pid);
    reading.privateDirtyKiB = privateDirtyKiB(pid);
    reading.mappings = residentByMapping(pid);
    return reading;
}

MemoryReading medianReading(const QList<MemoryReading> &readings)
{
    MemoryReading result;
    result.residentKiB = medianOf(readings, [](const MemoryReading &r) { return r.residentKiB; });
    result.proportionalKiB = medianOf(readings, [](const MemoryReading &r) { return r.proportionalKiB; });
    result.privateDirtyKiB = medianOf(readings, [](const MemoryReading &r) { return r.privateDirtyKiB; });
    QStringList names;
    for (const MemoryReading &reading : readings)
        names << reading.mappings.keys();
    // Each mapping name is kept once, so its median is computed only once.
    names.removeDuplicates();
    for (const QString &name : names)
        result.mappings[name] = medianOf(readings, [&](const MemoryReading &r) { return r.mappings.value(name); });
    return result;
}

} // namespace bench
