// Live presence: the marker and the framework's row follow the token while the
// daemon runs, driven by the udev events that skfsim sends in the sandbox.
#include "daemon_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <functional>

namespace {

// A look after an event waits for the burst to end and then once more for a
// token still settling; this covers both with a margin.
constexpr int kLooksDoneMs = 1500;

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

QString driverStatus()
{
    return ukeytest::sql(QStringLiteral("select status from dev_info where symlink='input/ukeyvevovo'"));
}

bool markerExists()
{
    return QFileInfo::exists(ukeytest::kPresenceMarker);
}

void skfsimOk(const QStringList &args)
{
    const ukeytest::Result r = ukeytest::skfsim(args);
    ASSERT_EQ(r.exitCode, 0) << args.join(' ') << ": " << r.err;
}

// The daemon's lines on standard error after its start-up message.
QStringList journalLines(const QByteArray &err)
{
    QStringList lines = QString::fromLocal8Bit(err).split('\n', Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("dbus service  com.lirn.ukeyvevovodriver  ok!"));
    lines.erase(std::remove_if(lines.begin(), lines.end(), ukeytest::isLibraryHelperNews), lines.end());
    return lines;
}

int presenceLooks(const QByteArray &out)
{
    return out.count("SKF_EnumDev dwRet=");
}

class LivePresenceTest : public DaemonTest
{
protected:
    // Rows of other drivers, which the daemon must never touch.
    void addOtherRows()
    {
        ukeytest::sql(QStringLiteral("insert into dev_info values('input/other', 1), ('input/another', 0)"));
    }

    QString otherRows()
    {
        return ukeytest::sql(QStringLiteral("select symlink, status from dev_info "
                                            "where symlink != 'input/ukeyvevovo' order by symlink"));
    }

    // Waits until the looks that an event started are over, then takes what
    // the daemon wrote on standard output meanwhile.
    QByteArray outputOnceSettled()
    {
        QThread::msleep(kLooksDoneMs);
        return daemon.takeOut();
    }
};

struct FollowRow {
    const char *name;
    const char *eventFormat; // $SKFSIM_UEVENTS
};

class FollowTest : public LivePresenceTest, public ::testing::WithParamInterface<FollowRow>
{
protected:
    void TearDown() override
    {
        qputenv("SKFSIM_UEVENTS", "udev");
        LivePresenceTest::TearDown();
    }
};

TEST_P(FollowTest, PlugAndUnplugAreFollowedAndLoggedOnce)
{
    qputenv("SKFSIM_UEVENTS", GetParam().eventFormat);
    addOtherRows();
    createToken(QStringLiteral("tok1"), {QStringLiteral("--label"), QStringLiteral("Desk key"),
                                         QStringLiteral("--unplugged")});
    startDaemon();
    ASSERT_EQ(driverStatus(), QStringLiteral("0"));
    ASSERT_FALSE(markerExists());

    for (int round = 0; round < 2; ++round) {
        skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1")});
        EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("1") && markerExists(); }, 1000))
            << "round " << round << ": row " << driverStatus() << ", marker " << markerExists();
        skfsimOk({QStringLiteral("unplug"), QStringLiteral("tok1")});
        EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("0") && !markerExists(); }, 1000))
            << "round " << round << ": row " << driverStatus() << ", marker " << markerExists();
    }
    outputOnceSettled();
    const QStringList arrivedAndRemoved = {QStringLiteral("token Desk key arrived"),
                                           QStringLiteral("token removed")};
    EXPECT_EQ(journalLines(daemon.err()), arrivedAndRemoved + arrivedAndRemoved);
    EXPECT_EQ(otherRows(), QStringLiteral("input/another|0\ninput/other|1"));
}

INSTANTIATE_TEST_SUITE_P(Formats, FollowTest,
                         ::testing::Values(FollowRow{"UdevMessages", "udev"},
                                           FollowRow{"KernelMessages", "kernel"}),
                         [](const ::testing::TestParamInfo<FollowRow> &info) { return info.param.name; });

// Created and removed tokens count as plugged and pulled; a token that the
// library lists only a moment after its event is found by the second look.
TEST_F(LivePresenceTest, CreatedRemovedAndLateListedTokensAreNoticed)
{
    startDaemon();
    skfsimOk({QStringLiteral("create"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("1") && markerExists(); }, 1000));
    skfsimOk({QStringLiteral("remove"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("0") && !markerExists(); }, 1000));
    outputOnceSettled();

    skfsimOk({QStringLiteral("create"), QStringLiteral("tok1"), QStringLiteral("--unplugged")});
    skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1"), QStringLiteral("--delay"), QStringLiteral("500")});
    QThread::msleep(300);
    EXPECT_EQ(driverStatus(), QStringLiteral("0")) << "listed before its delay";
    EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("1") && markerExists(); }, kLooksDoneMs));
    EXPECT_EQ(journalLines(daemon.err()),
              QStringList({QStringLiteral("token UKey Sim arrived"), QStringLiteral("token removed"),
                           QStringLiteral("token UKey Sim arrived")}));
}

TEST_F(LivePresenceTest, PlugWithoutAnEventIsNotNoticed)
{
    createToken(QStringLiteral("tok1"), {QStringLiteral("--unplugged")});
    startDaemon();
    skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1"), QStringLiteral("--no-event")});
    EXPECT_EQ(presenceLooks(outputOnceSettled()), 0);
    EXPECT_EQ(driverStatus(), QStringLiteral("0"));
    EXPECT_FALSE(markerExists());
    // The next USB event of any device brings it in.
    skfsimOk({QStringLiteral("uevent"), QStringLiteral("add")});
    EXPECT_TRUE(waitFor([] { return driverStatus() == QLatin1String("1") && markerExists(); }, 1000));
}

// Events as a hub or a token enumerating again sends them, from a skfsim that
// runs beside the test: the looks seen while it still sends, and all of them.
struct BurstLooks {
    int whileSending = 0;
    int beforeTheSettleLook = 0;
};

class BurstTest : public LivePresenceTest
{
protected:
    BurstLooks burst(int count, int intervalMs)
    {
        QProcess sender;
        sender.start(QStringLiteral("skfsim"), {QStringLiteral("uevent"), QStringLiteral("add"), QStringLiteral("--count"),
                                                QString::number(count), QStringLiteral("--interval"),
                                                QString::number(intervalMs)});
        BurstLooks looks;
        QByteArray output;
        while (!sender.waitForFinished(5))
            output += daemon.takeOut();
        looks.whileSending = presenceLooks(output);
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError();
        // The settle look comes a second after the burst's last look.
        QThread::msleep(400);
        looks.beforeTheSettleLook = looks.whileSending + presenceLooks(daemon.takeOut());
        return looks;
    }
};

// The first event after a quiet time is looked at at once: a plugged token
// is recorded without waiting for the burst to end.
TEST_F(BurstTest, FirstEventIsLookedAtWhileTheBurstGoesOn)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    EXPECT_GE(burst(20, 20).whileSending, 1) << "no look during 400 ms of events";
}

// About 400 ms of events: the look at once and one more at the burst's end.
TEST_F(BurstTest, BurstOfAboutFourHundredMsIsAtMostTwoLooks)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    const int looks = burst(50, 8).beforeTheSettleLook;
    EXPECT_GE(looks, 1);
    EXPECT_LE(looks, 2);
    outputOnceSettled();
    EXPECT_EQ(journalLines(daemon.err()), QStringList()) << "no change of presence";
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
}

// Events that never stop (a token enumerating again and again) are looked at
// again every half second, not only once they end: 1.5 s of them make the
// look at once and one at each cap (the settle look adds at most one).
TEST_F(BurstTest, BurstLongerThanTheCapIsLookedAtAgainBeforeItEnds)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    const int looks = burst(75, 20).whileSending;
    EXPECT_GE(looks, 3) << "1.5 s of events looked at only at their start and by the settle look";
    EXPECT_LE(looks, 5) << "looked at more often than every half second";
}

struct OtherDeviceRow {
    const char *name;
    QStringList options;
};

const OtherDeviceRow kOtherDevices[] = {
    {"block disk", {"--subsystem", "block", "--devtype", "disk"}},
    {"USB interface", {"--devtype", "usb_interface"}},
    {"USB without a device type", {"--devtype="}},
    {"input, kernel's format", {"--subsystem", "input", "--devtype=", "--format", "kernel"}},
};

TEST_F(LivePresenceTest, EventOfAnotherKindOfDeviceIsNoLook)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    for (const OtherDeviceRow &row : kOtherDevices) {
        skfsimOk(QStringList{QStringLiteral("uevent"), QStringLiteral("add")} + row.options);
        EXPECT_EQ(presenceLooks(outputOnceSettled()), 0) << row.name;
    }
    // The monitor still listens: a USB device event is looked at.
    skfsimOk({QStringLiteral("uevent"), QStringLiteral("remove")});
    EXPECT_GE(presenceLooks(outputOnceSettled()), 1);
}

TEST_F(LivePresenceTest, WithoutUdevPresenceIsReadAtStartUpOnly)
{
    ukeytest::removeUdevControl();
    createToken(QStringLiteral("tok1"));
    startDaemon();
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
    skfsimOk({QStringLiteral("unplug"), QStringLiteral("tok1")});
    EXPECT_EQ(presenceLooks(outputOnceSettled()), 0);
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
    EXPECT_EQ(journalLines(daemon.err()),
              QStringList{QStringLiteral("token presence is read at start-up only: udev is not running")});
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 0) << "the daemon still serves calls";
}

// Every thread of the process, and the voluntary context switches it made.
long voluntarySwitches(qint64 pid)
{
    long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(int(qstrlen("voluntary_ctxt_switches:"))).trimmed().toLong();
    }
    return total;
}

TEST_F(LivePresenceTest, IdleDaemonNeverWakesUp)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    skfsimOk({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitFor([] { return !markerExists(); }, 1000)) << "the monitor is armed and has been used";
    QThread::msleep(kLooksDoneMs);
    const long before = voluntarySwitches(daemon.pid());
    ASSERT_GT(before, 0);
    QThread::sleep(10);
    EXPECT_EQ(voluntarySwitches(daemon.pid()), before) << "woke up while nothing happened";
}

// An enrolment or verification between its two stages holds the token: an
// event then changes nothing in the dialogue, and the look waits for the release.
enum class Dialogue { Enrol, Verify };

struct DialogueRun {
    QStringList signalsSeen;
    QByteArray trace;      // from the first stage to the release
    QByteArray afterwards; // after the release, once the looks are done (with an event)
};

class PostponedLookTest : public LivePresenceTest, public ::testing::WithParamInterface<Dialogue>
{
protected:
    DialogueRun run(bool withEvent)
    {
        ukeytest::resetSandbox();
        const bool enrol = GetParam() == Dialogue::Enrol;
        const QString password = QStringLiteral("alicepassword");
        createToken(QStringLiteral("tok1"));
        if (!enrol) {
            skfsimOk({"add-app", "tok1", "alice", "--user-pin", password, "--admin-pin", password});
            QDir().mkpath(ukeytest::kDataDir);
            QFile marker(ukeytest::kDataDir + QStringLiteral("alice"));
            EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        if (!daemon.start()) {
            ADD_FAILURE() << daemon.error();
            return {};
        }
        daemon.takeOut();
        DialogueRun result;
        call(QStringLiteral("openDevice"), {0});
        call(enrol ? QStringLiteral("enroll") : QStringLiteral("verify"),
             {QStringLiteral("alice"), enrol ? QVariant(QStringLiteral("finger")) : QVariant(3)});
        if (withEvent) {
            // A stale row shows whether a look ran.
            ukeytest::sql(QStringLiteral("update dev_info set status = 0"));
            skfsimOk({QStringLiteral("uevent"), QStringLiteral("add")});
            QThread::msleep(kLooksDoneMs);
            EXPECT_EQ(driverStatus(), QStringLiteral("0")) << "looked while the dialogue held the token";
        }
        call(enrol ? QStringLiteral("enrollWork") : QStringLiteral("verifyWork"), {QStringLiteral("alice"), password});
        call(QStringLiteral("releaseDevice"), {0});
        result.signalsSeen = takeSignals();
        result.trace = daemon.takeOut();
        if (withEvent)
            result.afterwards = outputOnceSettled();
        return result;
    }
};

TEST_P(PostponedLookTest, DialogueGoesOnAsWithoutTheEventAndTheLookFollowsTheRelease)
{
    const DialogueRun quiet = run(false);
    const DialogueRun disturbed = run(true);
    ASSERT_FALSE(quiet.signalsSeen.isEmpty());
    EXPECT_EQ(disturbed.signalsSeen, quiet.signalsSeen);
    // The postponed look runs once the release is over, and only once.
    const QByteArray look = "\nSKF_EnumDev dwRet=0\n\n";
    EXPECT_EQ(disturbed.trace + disturbed.afterwards, quiet.trace + look);
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Dialogues, PostponedLookTest, ::testing::Values(Dialogue::Enrol, Dialogue::Verify),
                         [](const ::testing::TestParamInfo<Dialogue> &info) {
                             return info.param == Dialogue::Enrol ? "Enrolment" : "Verification";
                         });

}  // namespace

namespace {

// The package's removal: --withdraw-presence, with the daemon stopped.
struct WithdrawRow {
    const char *name;
    const char *database; // "" keeps the sandbox's; "missing"; "no table"
    int statusBefore;
    int statusAfter;
    int exitCode;
};

class WithdrawTest : public DaemonTest, public ::testing::WithParamInterface<WithdrawRow>
{
};

TEST_P(WithdrawTest, MarkerGoesAndTheRowFallsToZeroAndNothingElseChanges)
{
    const WithdrawRow row = GetParam();
    createToken(QStringLiteral("tok1"));
    skfsimOk({"add-app", "tok1", "alice", "--user-pin", "alicepassword", "--admin-pin", "alicepassword"});
    QDir().mkpath(ukeytest::kDataDir);
    QFile record(ukeytest::kDataDir + QStringLiteral("alice"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    QFile marker(ukeytest::kPresenceMarker);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    const QString database = QString::fromLatin1(row.database);
    if (database == QLatin1String("missing")) {
        ASSERT_TRUE(QFile::remove(ukeytest::kTesselDb));
    } else if (database == QLatin1String("no table")) {
        ukeytest::sql(QStringLiteral("drop table dev_info"));
    } else {
        ukeytest::sql(QStringLiteral("update dev_info set status = %1").arg(row.statusBefore));
        ukeytest::sql(QStringLiteral("insert into dev_info values('input/other', 1)"));
    }
    const QByteArray tokenBefore = ukeytest::skfsim({"show", "tok1", "--json"}).out;

    const ukeytest::Result r = ukeytest::run(ukeytest::kDaemonProgram, {QStringLiteral("--withdraw-presence")});
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_EQ(r.out, QByteArray()) << "the token library is not used";
    EXPECT_FALSE(QFileInfo::exists(ukeytest::kPresenceMarker));
    if (database.isEmpty()) {
        EXPECT_EQ(ukeytest::sql(QStringLiteral("select symlink, status from dev_info order by symlink")),
                  QStringLiteral("input/other|1\ninput/ukeyvevovo|%1").arg(row.statusAfter));
    }
    EXPECT_EQ(QFileInfo::exists(ukeytest::kTesselDb), database != QLatin1String("missing"));
    EXPECT_TRUE(QFileInfo::exists(ukeytest::kDataDir + QStringLiteral("alice"))) << "records stay";
    EXPECT_EQ(ukeytest::skfsim({"show", "tok1", "--json"}).out, tokenBefore) << "the token stays as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WithdrawTest,
    ::testing::Values(WithdrawRow{"RowAtOne", "", 1, 0, 0}, WithdrawRow{"RowAtZero", "", 0, 0, 0},
                      WithdrawRow{"RowAtTwoStays", "", 2, 2, 0},
                      WithdrawRow{"NoDatabase", "missing", 0, 0, 0},
                      WithdrawRow{"NoTable", "no table", 0, 0, 1}),
    [](const ::testing::TestParamInfo<WithdrawRow> &info) { return info.param.name; });

}  // namespace
