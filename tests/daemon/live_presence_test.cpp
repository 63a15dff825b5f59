// Live presence: the marker and the framework's row follow the token while the
// daemon runs, driven by the udev events that skfsim sends in the sandbox.
//
// Nothing here bounds how fast the machine is. Where a test depends on time,
// it takes the times that matter as they really were (when skfsim sent its
// events, when the library began each call and listed the token) and asserts
// what the daemon promises for them. Waits for something that must happen
// give up only after a long while: they turn a daemon that never does it into
// a failure, never a slow one.
#include "daemon_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <optional>
#include <functional>
#include <iostream>

namespace {

// How long to wait for something the daemon must do before calling it a
// failure; a daemon that does it at all does it far sooner.
constexpr int kGiveUpMs = 20000;
// The daemon's pace of looks while the library may still list a token late.
constexpr int kWindowLookMs = 1000;
constexpr int kWindowMs = 10000;
// The longest a burst of events waits for its look, from its first event.
constexpr int kLongestBurstMs = 500;
// After an event that opens no window, the looks it starts are over once a
// burst's last look has been made; this is far past that.
constexpr int kLooksDoneMs = 1500;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = kGiveUpMs)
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

bool recorded()
{
    return driverStatus() == QLatin1String("1") && markerExists();
}

bool withdrawn()
{
    return driverStatus() == QLatin1String("0") && !markerExists();
}

void skfsimOk(const QStringList &args)
{
    const ukeytest::Result r = ukeytest::skfsim(args);
    ASSERT_EQ(r.exitCode, 0) << args.join(' ') << ": " << r.err;
}

// When the library lists a token plugged with --delay (its clock: ms since the epoch).
qint64 listedFromMs(const QString &token)
{
    const ukeytest::Result r = ukeytest::skfsim({QStringLiteral("show"), token, QStringLiteral("--json")});
    return QJsonDocument::fromJson(r.out).object().value(QStringLiteral("listed_from_ms")).toVariant().toLongLong();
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

// The token library's calls as the simulated library journals them, each with
// the time it began.
struct LibraryCall {
    qint64 atMs = 0;
    QString entry;
    QString line;
};

class CallJournal
{
public:
    QString path() const { return dir_.filePath(QStringLiteral("calls")); }
    void handToTokenLibrary() const { ukeytest::handToTokenLibrary(dir_.path()); }

    QList<LibraryCall> calls() const
    {
        QFile file(path());
        QList<LibraryCall> calls;
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        static const QRegularExpression shape(QStringLiteral("^pid=\\d+ at=(\\d+) (\\S+)"));
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            const QRegularExpressionMatch m = shape.match(line);
            if (m.hasMatch())
                calls.append({m.captured(1).toLongLong(), m.captured(2), line});
        }
        return calls;
    }

    // The looks at the token, by when each began: every look is a count of
    // tokens, an SKF_EnumDev. A listing that goes on to connect a token (for
    // its label, or a caller's openDevice) is no look.
    QList<qint64> lookTimes(qint64 fromMs = 0) const
    {
        const QList<LibraryCall> all = calls();
        QList<qint64> looks;
        for (int i = 0; i < all.size(); ++i)
            if (isLook(all, i) && all[i].atMs >= fromMs)
                looks.append(all[i].atMs);
        return looks;
    }

    // The looks made while a caller held the token: after the first
    // SKF_ConnectDev begun at or after fromMs, until the SKF_DisConnectDev
    // that let the token go. Told by the order of the calls, not by their
    // times: the caller's own count of tokens may share a millisecond with
    // the session's start. Nothing when no session began and ended.
    std::optional<QList<qint64>> looksInSession(qint64 fromMs) const
    {
        const QList<LibraryCall> all = calls();
        QList<qint64> looks;
        bool held = false;
        for (int i = 0; i < all.size(); ++i) {
            if (!held)
                held = all[i].entry == QLatin1String("SKF_ConnectDev") && all[i].atMs >= fromMs;
            else if (all[i].entry == QLatin1String("SKF_DisConnectDev"))
                return looks;
            else if (isLook(all, i))
                looks.append(all[i].atMs);
        }
        return std::nullopt;
    }

private:
    static bool isLook(const QList<LibraryCall> &all, int i)
    {
        const bool connects = i + 1 < all.size() && all[i + 1].entry == QLatin1String("SKF_ConnectDev");
        return all[i].entry == QLatin1String("SKF_EnumDev") && !connects;
    }

    QTemporaryDir dir_;
};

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

    // A look records the row and the marker first, then reads the token's
    // label for its journal line: a token pulled out before that line is
    // written arrives without a label. This waits for the line.
    bool waitForJournalLines(int count)
    {
        return waitFor([&] { return journalLines(daemon.err()).size() >= count; });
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
    createToken(QStringLiteral("tok1"),
                {QStringLiteral("--label"), QStringLiteral("Desk key"), QStringLiteral("--unplugged")});
    startDaemon();
    ASSERT_EQ(driverStatus(), QStringLiteral("0"));
    ASSERT_FALSE(markerExists());

    for (int round = 0; round < 2; ++round) {
        skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1")});
        EXPECT_TRUE(waitFor(recorded)) << "round " << round << ": row " << driverStatus() << ", marker "
                                       << markerExists();
        EXPECT_TRUE(waitForJournalLines(2 * round + 1)) << daemon.err().toStdString();
        skfsimOk({QStringLiteral("unplug"), QStringLiteral("tok1")});
        EXPECT_TRUE(waitFor(withdrawn)) << "round " << round << ": row " << driverStatus() << ", marker "
                                        << markerExists();
    }
    EXPECT_TRUE(waitForJournalLines(4));
    outputOnceSettled();
    const QStringList arrivedAndRemoved = {QStringLiteral("token Desk key arrived"), QStringLiteral("token removed")};
    EXPECT_EQ(journalLines(daemon.err()), arrivedAndRemoved + arrivedAndRemoved)
        << daemon.err().toStdString() << daemon.out().toStdString();
    EXPECT_EQ(otherRows(), QStringLiteral("input/another|0\ninput/other|1"));
}

INSTANTIATE_TEST_SUITE_P(Formats, FollowTest,
                         ::testing::Values(FollowRow{"UdevMessages", "udev"}, FollowRow{"KernelMessages", "kernel"}),
                         [](const ::testing::TestParamInfo<FollowRow> &info) { return info.param.name; });

// Created and removed tokens count as plugged and pulled.
TEST_F(LivePresenceTest, CreatedAndRemovedTokensAreNoticed)
{
    startDaemon();
    skfsimOk({QStringLiteral("create"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitFor(recorded));
    EXPECT_TRUE(waitForJournalLines(1)) << daemon.err().toStdString();
    skfsimOk({QStringLiteral("remove"), QStringLiteral("tok1")});
    EXPECT_TRUE(waitFor(withdrawn));
    EXPECT_TRUE(waitForJournalLines(2));
    EXPECT_EQ(journalLines(daemon.err()),
              QStringList({QStringLiteral("token UKey Sim arrived"), QStringLiteral("token removed")}));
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
    EXPECT_TRUE(waitFor(recorded));
}

// Looks are taken from the library's journal, each with the time it began.
class TimedLooksTest : public LivePresenceTest
{
protected:
    void startTimedDaemon()
    {
        journal.handToTokenLibrary();
        daemon.setEnv(QStringLiteral("SKFSIM_LOG"), journal.path());
        daemon.setEnv(QStringLiteral("SKFSIM_LOG_TIMES"), QStringLiteral("1"));
        startDaemon();
    }

    // How long a token call takes to reach the library on this machine now:
    // from a bus call's start to its SKF_EnumDev.
    qint64 callLatencyMs()
    {
        const qint64 asked = nowMs();
        value(QStringLiteral("getDeviceCount"));
        const QList<LibraryCall> calls = journal.calls();
        return calls.isEmpty() ? 0 : calls.last().atMs - asked;
    }

    QString allCalls() const
    {
        QStringList lines;
        for (const LibraryCall &call : journal.calls())
            lines << call.line;
        return lines.join('\n');
    }

    CallJournal journal;
};

// Events as a hub or a token enumerating again sends them, from a skfsim that
// runs beside the test, with the times at which it really sent them. They
// are changes of a device: every event counts alike for a burst, and an added
// device would open a window of looks besides.
struct SentBurst {
    qint64 firstMs = 0;
    qint64 lastMs = 0;
    int quietGaps = 0; // gaps between two events at least as long as a quiet time
    qint64 lastingMs() const { return lastMs - firstMs; }
};

class BurstTest : public TimedLooksTest
{
protected:
    static constexpr int kQuietMs = 100;

    SentBurst burst(int count, int intervalMs)
    {
        const ukeytest::Result r = ukeytest::skfsim(
            {QStringLiteral("uevent"), QStringLiteral("change"), QStringLiteral("--count"), QString::number(count),
             QStringLiteral("--interval"), QString::number(intervalMs), QStringLiteral("--times")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        QList<qint64> sent;
        for (const QByteArray &line : r.out.split('\n'))
            if (line.startsWith("sent at "))
                sent.append(line.mid(8).toLongLong());
        SentBurst burst;
        if (sent.size() != count) {
            ADD_FAILURE() << "skfsim said it sent " << sent.size() << " of " << count << " events";
            return burst;
        }
        burst.firstMs = sent.first();
        burst.lastMs = sent.last();
        for (int i = 1; i < sent.size(); ++i)
            burst.quietGaps += sent[i] - sent[i - 1] >= kQuietMs;
        return burst;
    }

    // The looks a burst made: from its first event until the last look that
    // its end can bring.
    QList<qint64> looksOf(const SentBurst &burst)
    {
        // The burst's last look is made within a quiet time of its last event, or at the cap.
        QThread::msleep(kLongestBurstMs);
        QList<qint64> looks = journal.lookTimes(burst.firstMs);
        looks.erase(
            std::remove_if(looks.begin(), looks.end(), [&](qint64 at) { return at > burst.lastMs + kLongestBurstMs; }),
            looks.end());
        return looks;
    }

    // One look at once, and one for each part of the events that its look
    // at the cap ends: a part's look comes a quiet time after the last of its
    // events that came within the cap less a quiet time, so the parts of
    // events that never pause are 400 ms long at the least (up to 500). One
    // more look for each pause of a quiet time.
    static int mostLooks(const SentBurst &burst)
    {
        return 1 + int(burst.lastingMs() / (kLongestBurstMs - kQuietMs)) + 1 + burst.quietGaps;
    }
};

// The first event after a quiet time is looked at at once: a plugged token
// is recorded without waiting for the burst to end, which its look would
// otherwise wait for, up to the cap.
TEST_F(BurstTest, FirstEventIsLookedAtWhileTheBurstGoesOn)
{
    createToken(QStringLiteral("tok1"));
    startTimedDaemon();
    const qint64 latency = callLatencyMs();
    if (latency >= kLongestBurstMs - kQuietMs)
        GTEST_SKIP() << "a token call takes " << latency << " ms to reach the library here: a look at once "
                     << "cannot be told from one at the cap";
    const SentBurst sent = burst(40, 20);
    const QList<qint64> looks = looksOf(sent);
    ASSERT_FALSE(looks.isEmpty()) << "no look for " << sent.lastingMs() << " ms of events";
    EXPECT_LT(looks.first() - sent.firstMs, kQuietMs + latency)
        << "the first look waited for more events (a token call takes " << latency << " ms here)\n"
        << allCalls().toStdString();
}

// A burst shorter than the cap: the look at once and one more at its end
// (mostLooks of a burst within the cap less a quiet time).
TEST_F(BurstTest, BurstWithinTheCapIsAtMostTwoLooks)
{
    createToken(QStringLiteral("tok1"));
    startTimedDaemon();
    const SentBurst sent = burst(30, 8);
    if (sent.lastingMs() >= kLongestBurstMs - kQuietMs)
        GTEST_SKIP() << "sending 30 events 8 ms apart took " << sent.lastingMs() << " ms here: no burst within the cap";
    const QList<qint64> looks = looksOf(sent);
    EXPECT_GE(looks.size(), 1);
    EXPECT_LE(looks.size(), mostLooks(sent))
        << sent.lastingMs() << " ms of events, " << sent.quietGaps << " pauses in them";
    EXPECT_EQ(journalLines(daemon.err()), QStringList()) << "no change of presence";
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
}

// Events that never stop (a token enumerating again and again) are looked at
// again at each cap (every 400 to 500 ms), not only once they end.
TEST_F(BurstTest, BurstLongerThanTheCapIsLookedAtAgainBeforeItEnds)
{
    createToken(QStringLiteral("tok1"));
    startTimedDaemon();
    const SentBurst sent = burst(75, 20);
    const QList<qint64> looks = looksOf(sent);
    const int whileSending =
        int(std::count_if(looks.begin(), looks.end(), [&](qint64 at) { return at <= sent.lastMs; }));
    EXPECT_GE(whileSending, 2) << sent.lastingMs() << " ms of events looked at only at their start";
    EXPECT_LE(looks.size(), mostLooks(sent)) << "looked at more often than the cap allows: " << sent.lastingMs()
                                             << " ms of events, " << sent.quietGaps << " pauses in them";
}

// A token that its library lists a while after its USB device was added
// (pcscd powering a card, usb-storage's settle delay, a slow hub): the looks
// of the window that the event opened find it.
struct ListingRow {
    const char *name;
    int delayMs;
};

class ListingDelayTest : public TimedLooksTest, public ::testing::WithParamInterface<ListingRow>
{
};

TEST_P(ListingDelayTest, TokenIsRecordedByTheFirstLookAfterItIsListed)
{
    const int delayMs = GetParam().delayMs;
    createToken(QStringLiteral("tok1"), {QStringLiteral("--unplugged")});
    startTimedDaemon();
    const qint64 latency = callLatencyMs();
    QThread::msleep(2); // the timed call's listing is no look of the window
    const qint64 plugged = nowMs();
    skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1"), QStringLiteral("--delay"), QString::number(delayMs)});
    const qint64 listed = delayMs ? listedFromMs(QStringLiteral("tok1")) : plugged;
    ASSERT_GT(listed, 0);
    // Not recorded while the library does not list it yet.
    while (true) {
        const bool early = recorded();
        if (nowMs() >= listed)
            break;
        ASSERT_FALSE(early) << "recorded " << listed - nowMs() << " ms before the library listed it";
        QThread::msleep(20);
    }
    ASSERT_TRUE(waitFor(recorded)) << "listed " << delayMs << " ms after its event, never recorded";
    // A look that saw the token come ends the window: no look follows it.
    QThread::msleep(kWindowLookMs + kWindowLookMs / 2);
    const QList<qint64> looks = journal.lookTimes(plugged);
    const auto found = std::find_if(looks.begin(), looks.end(), [&](qint64 at) { return at >= listed; });
    ASSERT_NE(found, looks.end()) << "recorded with no look after the listing";
    EXPECT_EQ(found, looks.end() - 1) << "looked again after the token was recorded";
    const qint64 foundAt = *found;
    // Every look of the window came a second or more after the one before,
    // and the one that found the token was the first after the listing:
    // recorded within the window's pace. The times are the library's: a
    // look's call reaches it some time after the look began (longer on a
    // busy machine, as long as the token call the test timed at most), so the
    // gaps are taken over the whole window, less that time.
    const QList<qint64> window(looks.begin(), found + 1);
    if (window.size() >= 2) {
        const qint64 meanGap = (window.last() - window.first()) / (window.size() - 1);
        EXPECT_GE(meanGap, kWindowLookMs - std::max<qint64>(20, latency))
            << "looked more often than once a second (a token call took " << latency << " ms)";
        QList<qint64> gaps;
        for (int i = 1; i < window.size(); ++i)
            gaps.append(window[i] - window[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        EXPECT_LT(gaps[gaps.size() / 2], kWindowLookMs * 3 / 2) << "the window's looks came far apart";
    }
    std::cout << "listed " << delayMs << " ms after its event: looked at " << foundAt - listed
              << " ms after being listed, recorded by " << nowMs() - listed - (kWindowLookMs * 3 / 2) << " ms at most"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Delays, ListingDelayTest,
                         ::testing::Values(ListingRow{"AtOnce", 0}, ListingRow{"After1500ms", 1500},
                                           ListingRow{"After4000ms", 4000}, ListingRow{"After9500ms", 9500}),
                         [](const ::testing::TestParamInfo<ListingRow> &info) { return info.param.name; });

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

// Listed after the window: the window's looks end at or after its end, and
// then the daemon does nothing at all until the next event, which finds it.
TEST_F(TimedLooksTest, TokenListedAfterTheWindowWaitsForTheNextEvent)
{
    createToken(QStringLiteral("tok1"), {QStringLiteral("--unplugged")});
    startTimedDaemon();
    const qint64 plugged = nowMs();
    skfsimOk({QStringLiteral("plug"), QStringLiteral("tok1"), QStringLiteral("--delay"), QStringLiteral("12000")});
    const qint64 listed = listedFromMs(QStringLiteral("tok1"));
    // The window's last look comes a second at most after its end.
    QThread::msleep(std::max<qint64>(0, plugged + kWindowMs + kWindowLookMs - nowMs()));
    const long switchesAfter = voluntarySwitches(daemon.pid());
    const QList<qint64> windowLooks = journal.lookTimes(plugged);
    ASSERT_FALSE(windowLooks.isEmpty());
    const qint64 windowEnd = windowLooks.last();
    EXPECT_GE(windowEnd - plugged, kWindowMs - kWindowLookMs / 2) << "the window was shorter than 10 s";
    EXPECT_LE(windowLooks.size(), 2 + kWindowMs / kWindowLookMs) << "more than a look a second";
    QThread::msleep(std::max<qint64>(0, listed + kWindowMs - nowMs()));
    EXPECT_EQ(journal.lookTimes(windowEnd + 1), QList<qint64>()) << "looked after the window";
    EXPECT_EQ(voluntarySwitches(daemon.pid()), switchesAfter) << "woke up after the window";
    EXPECT_FALSE(recorded());
    skfsimOk({QStringLiteral("uevent"), QStringLiteral("add")});
    EXPECT_TRUE(waitFor(recorded));
}

// A caller that holds a token in the middle of a window postpones its looks as
// it postpones any: none while it holds the token, and the one after the
// release sees the second token and ends the window.
TEST_F(TimedLooksTest, DialogueInTheMiddleOfAWindowPostponesItsLooks)
{
    createToken(QStringLiteral("tok1"));
    createToken(QStringLiteral("tok2"), {QStringLiteral("--unplugged")});
    startTimedDaemon();
    skfsimOk({QStringLiteral("plug"), QStringLiteral("tok2"), QStringLiteral("--delay"), QStringLiteral("2000")});
    const qint64 listed = listedFromMs(QStringLiteral("tok2"));
    const qint64 opening = nowMs();
    call(QStringLiteral("openDevice"), {0});
    if (nowMs() >= listed)
        GTEST_SKIP() << "the token was opened only after the second one was listed: no dialogue in the window";
    QThread::msleep(std::max<qint64>(0, listed + 2 * kWindowLookMs - nowMs()));
    const qint64 releasing = nowMs();
    call(QStringLiteral("releaseDevice"), {0});
    const std::optional<QList<qint64>> held = journal.looksInSession(opening);
    ASSERT_TRUE(held) << "no session began and ended";
    EXPECT_EQ(*held, QList<qint64>()) << "looked while the caller held the token";
    ASSERT_TRUE(waitFor([&] { return !journal.lookTimes(releasing).isEmpty(); })) << "no look after the release";
    QThread::msleep(kWindowLookMs + kWindowLookMs / 2);
    const QList<qint64> after = journal.lookTimes(releasing);
    EXPECT_EQ(after.size(), 1) << "the look after the release saw two tokens; the window went on all the same";
    EXPECT_EQ(driverStatus(), QStringLiteral("1"));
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

TEST_F(LivePresenceTest, IdleDaemonNeverWakesUp)
{
    createToken(QStringLiteral("tok1"));
    startDaemon();
    skfsimOk({QStringLiteral("unplug"), QStringLiteral("tok1")});
    ASSERT_TRUE(waitFor([] { return !markerExists(); })) << "the monitor is armed and has been used";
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
            // A stale row shows whether a look ran. A removal opens no window
            // of looks: one look follows it.
            ukeytest::sql(QStringLiteral("update dev_info set status = 0"));
            skfsimOk({QStringLiteral("uevent"), QStringLiteral("remove")});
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

} // namespace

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

INSTANTIATE_TEST_SUITE_P(Rows, WithdrawTest,
                         ::testing::Values(WithdrawRow{"RowAtOne", "", 1, 0, 0}, WithdrawRow{"RowAtZero", "", 0, 0, 0},
                                           WithdrawRow{"RowAtTwoStays", "", 2, 2, 0},
                                           WithdrawRow{"NoDatabase", "missing", 0, 0, 0},
                                           WithdrawRow{"NoTable", "no table", 0, 0, 1}),
                         [](const ::testing::TestParamInfo<WithdrawRow> &info) { return info.param.name; });

} // namespace
