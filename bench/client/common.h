// What every part of the bench client shares: the driver's fixed names and
// paths, and how a run that cannot go on ends.
#pragma once

#include <QString>

namespace bench {

inline const QString kServiceName = QStringLiteral("com.lirn.ukeyvevovodriver");
inline const QString kObjectPath = QStringLiteral("/com/lirn/ukeyvevovodriver");
inline const QString kInterface = QStringLiteral("com.lirn.UkeyvevovoIndentifyDriver");
inline const QString kFloorInterface = QStringLiteral("com.lirn.BenchFloor");

inline const QString kDaemonProgram = QStringLiteral("lirn-ukey-driver-vevovo");
inline const QString kFloorProgram = QStringLiteral("bench-floor");
inline const QString kFloorSqlProgram = QStringLiteral("bench-floor-sql");

inline const QString kDataDir = QStringLiteral("/usr/share/lirn-authentication/modes/ukey-vevovo/data/");
inline const QString kPresenceMarker = QStringLiteral("/dev/input/vevokey3000");
inline const QString kFrameworkDatabase = QStringLiteral("/opt/Tessel/db/tessel.db");
inline const QString kTokenLibrary = QStringLiteral("/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so");

// Ends the run: a benchmark whose step failed measures nothing worth printing.
[[noreturn]] void die(const QString &message);

} // namespace bench
