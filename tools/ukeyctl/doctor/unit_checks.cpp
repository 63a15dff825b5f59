// The unit, its bus policy and its journal.
#include "checks.h"

#include "host_facts.h"

namespace ukeyctl {
namespace doctor {
namespace {

// How long the daemon's start may take before doctor calls it stalled: the
// start loads the token library, lists the tokens and records presence.
constexpr qint64 kStartTakesSeconds = 15;
// How long its stop may take before doctor calls it stuck: the daemon ends its
// library's process (a second at most) and leaves the bus.
constexpr qint64 kStopTakesSeconds = 5;
// How many of the unit's last journal lines a stalled start shows.
constexpr int kLastLines = 5;

// The unit's last journal lines since its start, for a start or a stop that
// does not end.
QString lastJournalLines(Survey &survey)
{
    const JournalSince journal = journalSinceStart(unitJournal(survey));
    if (!journal.error.isEmpty())
        return journal.error;
    if (journal.lines.isEmpty())
        return DoctorText::tr("it has written nothing since it started");
    return DoctorText::tr("its last lines: %1")
        .arg(journal.lines.mid(journal.lines.size() - kLastLines).join(QStringLiteral(" | ")));
}

Finding checkUnitStarting(Survey &survey, const QString &state)
{
    const qint64 seconds = survey.unit.secondsInState;
    if (seconds < 0)
        return cannotTell(
            DoctorText::tr("%1 is starting (%2); run ukeyctl doctor again in a moment").arg(kUnit, state));
    if (seconds < kStartTakesSeconds)
        return cannotTell(DoctorText::tr("%1 is starting (%2, for %3 s); run ukeyctl doctor again in a moment")
                              .arg(kUnit, state, QString::number(seconds)));
    return problem(DoctorText::tr("%1 has been starting for %2 s (%3), longer than its start takes: it is "
                                  "stalled in its start-up; %4")
                       .arg(kUnit, QString::number(seconds), state, lastJournalLines(survey)),
                   DoctorText::tr("mend what stalls it (the token library and the framework's database below, "
                                  "journalctl -u %1 -b), then run %2.")
                       .arg(kUnit, kRestart));
}

// A stop that does not end keeps the daemon from starting again: the bus
// waits for it, and so do its callers.
Finding checkUnitStopping(Survey &survey, const QString &state)
{
    const qint64 seconds = survey.unit.secondsInState;
    if (seconds < 0)
        return cannotTell(
            DoctorText::tr("%1 is stopping (%2); run ukeyctl doctor again in a moment").arg(kUnit, state));
    if (seconds < kStopTakesSeconds)
        return cannotTell(DoctorText::tr("%1 is stopping (%2, for %3 s); run ukeyctl doctor again in a moment")
                              .arg(kUnit, state, QString::number(seconds)));
    return problem(DoctorText::tr("%1 has been stopping for %2 s (%3), longer than its stop takes: it is stuck "
                                  "in its stop; %4")
                       .arg(kUnit, QString::number(seconds), state, lastJournalLines(survey)),
                   DoctorText::tr("end it with systemctl kill --signal=SIGKILL %1, then run %2.").arg(kUnit, kRestart));
}

// Masked: nothing starts the daemon, and the bus refuses its callers. Only an
// administrator masks it.
Finding checkUnitMasked()
{
    return problem(
        DoctorText::tr("%1 is masked: nothing starts it and the bus refuses its callers").arg(kUnit),
        DoctorText::tr("an administrator masked it: run systemctl unmask %1, then %2.").arg(kUnit, kRestart));
}

} // namespace

Finding checkUnit(Survey &survey)
{
    survey.daemon = daemonOnBus();
    if (!systemdRunning())
        return cannotTell(DoctorText::tr("systemd is not running here; %1").arg(survey.daemon.description));
    survey.unit = readUnitState(kUnit);
    if (!survey.unit.error.isEmpty())
        return cannotTell(survey.unit.error);
    const QString state = survey.unit.activeState + QLatin1Char('/') + survey.unit.subState;
    if (survey.unit.loadState == QLatin1String("masked"))
        return checkUnitMasked();
    if (survey.unit.loadState != QLatin1String("loaded"))
        return problem(DoctorText::tr("%1 is not installed (%2)").arg(kUnit, survey.unit.loadState),
                       DoctorText::tr("install the lirn-ukey-driver-vevovo package again, then run systemctl "
                                      "daemon-reload."));
    if (survey.unit.activeState == QLatin1String("failed") || survey.unit.subState == QLatin1String("auto-restart"))
        return problem(DoctorText::tr("%1 failed (%2)").arg(kUnit, survey.unit.result),
                       DoctorText::tr("read why in journalctl -u %1 -b, mend that, then run %2.").arg(kUnit, kRestart));
    if (survey.unit.activeState == QLatin1String("activating"))
        return checkUnitStarting(survey, state);
    if (survey.unit.activeState == QLatin1String("deactivating"))
        return checkUnitStopping(survey, state);
    if (survey.unit.activeState == QLatin1String("active"))
        return ok(DoctorText::tr("%1 is running (%2, pid %3)").arg(kUnit, state, survey.unit.mainPid));
    return ok(DoctorText::tr("%1 is installed and %2; the bus starts it at the first call").arg(kUnit, state));
}

Finding checkBusPolicy(Survey &)
{
    const BusPolicy policy = findBusPolicy();
    if (policy.file.isEmpty())
        return problem(DoctorText::tr("no bus policy for %1 in %2: the bus lets nobody own the driver's name")
                           .arg(QLatin1String(bus::kServiceName),
                                busPolicyDirectories().join(DoctorText::tr(" or ", "joins directories"))),
                       DoctorText::tr("install the lirn-ukey-driver-vevovo package again, which puts it in %1.")
                           .arg(busPolicyDirectories().first()));
    if (!policy.error.isEmpty())
        return problem(DoctorText::tr("%1 %2", "a file and what is wrong with it").arg(policy.file, policy.error),
                       DoctorText::tr("restore the file from the lirn-ukey-driver-vevovo package (apt install "
                                      "--reinstall lirn-ukey-driver-vevovo)."));
    return ok(DoctorText::tr("%1 lets root own and call %2").arg(policy.file, QLatin1String(bus::kServiceName)));
}

Finding checkJournal(Survey &survey)
{
    if (!systemdRunning())
        return cannotTell(DoctorText::tr("no systemd journal here"));
    const JournalSince journal = journalSinceStart(unitJournal(survey));
    if (!journal.error.isEmpty())
        return cannotTell(journal.error);
    if (!journal.started)
        return cannotTell(DoctorText::tr("the daemon has not started since boot"));
    if (journal.complaints.isEmpty())
        return ok(DoctorText::tr("the daemon's last start loaded %1 and recorded presence without complaint")
                      .arg(survey.libraryPath));
    // The daemon's lines are quoted as it wrote them.
    return problem(
        DoctorText::tr("since its last start the daemon said: %1").arg(journal.complaints.join(QStringLiteral(" | "))),
        withRestart(DoctorText::tr("mend what these lines name (the other checks say how), then run %1.")));
}

} // namespace doctor
} // namespace ukeyctl
