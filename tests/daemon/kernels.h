// The two kernels a test of the token library's fence runs the daemon on:
// this one, with landlock, and one without, stood in for by the nolandlock
// wrapper (the landlock calls fail with ENOSYS for the daemon and all it
// starts). Each attempt must meet the same outcome on both.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ostream>

namespace ukeytest {

struct Kernel {
    const char *name;
    bool landlock;
};

inline void PrintTo(const Kernel &kernel, std::ostream *out)
{
    *out << kernel.name;
}

constexpr Kernel kKernels[] = {{"WithLandlock", true}, {"WithoutLandlock", false}};

// A results file a fixture library wrote; empty when there is none.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ukeytest
