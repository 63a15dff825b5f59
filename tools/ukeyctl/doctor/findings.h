// What doctor's checks share: a finding (its verdict, what was found, the
// fix), the survey that carries what earlier checks learnt to later ones, and
// the helpers their texts use. Each family of checks has a file of its own
// (checks.h lists them); doctor.cpp runs them in the order of its table.
#pragma once

#include "host_facts.h"
#include "../texts.h" // by its path, for lupdate: it knows no include path, and the contexts are there
#include "token_probe.h"

#include "service/bus_names.h"

#include <QString>

#include <optional>

namespace ukeyctl {
namespace doctor {

const QString kUnit = QLatin1String(bus::kUnitName);
const QString kRestart = QStringLiteral("systemctl restart ") + kUnit;

enum class Verdict { Ok, Problem, CannotTell };

// What the token library's helper refused the library, as the daemon's
// journal says: --json carries them as fields.
struct Refusal {
    QString where; // "SKF_EnumDev", "while loading", "between calls"
    QString what;  // "opened an IPv4 socket"
};

// An enrolled user's PIN as the test-load read it: --json carries the
// figures as fields.
struct UserPin {
    QString user;
    PinState pin;
};

struct Finding {
    Verdict verdict;
    QString detail;
    QString fix; // one sentence, for a problem only
    QList<Refusal> refusals = {};
    QList<UserPin> pins = {};
};

inline Finding ok(const QString &detail)
{
    return {Verdict::Ok, detail, QString()};
}

inline Finding problem(const QString &detail, const QString &fix)
{
    return {Verdict::Problem, detail, fix};
}

inline Finding cannotTell(const QString &detail)
{
    return {Verdict::CannotTell, detail, QString()};
}

// What the checks learn on the way, for the checks after them.
struct Survey {
    UnitState unit;
    DaemonOnBus daemon;
    QString libraryPath;
    ProbeResult probe;          // the test-load, once the file looks like one
    bool presenceKnown = false; // whether the daemon would count a token
    bool present = false;
    std::optional<UnitJournal> journal; // this boot's, once a check read it
};

// The unit's journal in this boot, read once.
inline const UnitJournal &unitJournal(Survey &survey)
{
    if (!survey.journal)
        survey.journal = readUnitJournal(kUnit, survey.unit.mainPid);
    return *survey.journal;
}

inline QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "1 record", "2 records": one and many, each translated, many with %1.
inline QString counted(int count, const QString &one, const QString &many)
{
    return count == 1 ? one : many.arg(QString::number(count));
}

// A fix that ends "then run %1.": the restart command put in.
inline QString withRestart(const QString &fix)
{
    return fix.arg(kRestart);
}

} // namespace doctor
} // namespace ukeyctl
