// What every part of the bench client shares: the driver's fixed names and
// paths, and how a run that cannot go on ends.
#pragma once

#include "skf/helper_protocol.h"

#include <QString>

namespace bench {

inline const QString kServiceName = QStringLiteral("com.lirn.ukeyvevovodriver");
inline const QString kObjectPath = QStringLiteral("/com/lirn/ukeyvevovodriver");
inline const QString kInterface = QStringLiteral("com.lirn.UkeyvevovoIndentifyDriver");
inline const QString kFloorInterface = QStringLiteral("com.lirn.BenchFloor");

inline const QString kDaemonProgram = QStringLiteral("lirn-ukey-driver-vevovo");
inline const QString kFloorProgram = QStringLiteral("bench-floor");
inline const QString kFloorSqlProgram = QStringLiteral("bench-floor-sql");
// The daemon's child that holds the token library.
inline const QString kHelperProgram = QString::fromLatin1(helper_protocol::kProgramName);

inline const QString kDataDir = QStringLiteral("/usr/share/lirn-authentication/modes/ukey-vevovo/data/");
inline const QString kPresenceMarker = QStringLiteral("/dev/input/vevokey3000");
inline const QString kFrameworkDatabase = QStringLiteral("/opt/Tessel/db/tessel.db");
inline const QString kTokenLibrary = QStringLiteral("/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so");
// The directories, colon-separated, where the helper lets the token library
// write besides the token's device nodes.
inline const QString kLibraryWritableVariable = QStringLiteral("LIRN_UKEY_TOKEN_LIBRARY_WRITABLE");

// Ends the run: a benchmark whose step failed measures nothing worth printing.
[[noreturn]] void die(const QString &message);

} // namespace bench
