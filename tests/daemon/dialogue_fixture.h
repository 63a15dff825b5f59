// A daemon connected to one simulated token, with the token library's call
// journal, for the enrolment, verification and reset dialogues.
#pragma once

#include "daemon_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

// Both subcode strings contain typographic quotation marks, not ASCII quotes, and must match the
// daemon's signal text exactly, quotes included.
const QString kSubcode1 = QString::fromUtf8("{\u201Csubcode\u201D:\u201C1}");
const QString kSubcode2 = QString::fromUtf8("{\u201Csubcode\u201D:\u201C2}");
// This string is 47 UTF-16 units long, a length the enrolment test pins.
const QString kProgress = QStringLiteral("{\"msg\":\"enroll Stage Passed !\",\"progress\": 100}");
const QString kEnrollPrompt = QStringLiteral("Please enter the UKey password(limit 6-20 characters)");
const QString kVerifyPrompt = QStringLiteral("Please enter the UKey password");

// The trace of a device authentication that succeeds.
const QByteArray kAuthTrace = "SKF_GetDevInfo dwRet=0\n\nSKF_GenRandom dwRet=0\n\nSKF_SetSymmKey dwRet=0\n\n"
                              "SKF_EncryptInit dwRet=0\n\nSKF_Encrypt dwRet=0\n\nSKF_DevAuth dwRet=0\n\n"
                              "SKF_CloseHandle dwRet=0\n\n";

// One application as the simulator's JSON reports it. A field that is absent or not a number is
// left at -1, because toInt(-1) falls back to that.
struct AppState {
    int userRemaining = -1;
    int userMax = -1;
    int adminMax = -1;
    bool userLocked = false;
};

// The order in SetUp matters. The token exists and the journal path is in the daemon's environment
// before startDaemon, so the library loaded by the daemon writes to this journal. The opening
// openDevice output is dropped, so each test sees only its own calls.
class DialogueTest : public DaemonTest
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        createToken(QStringLiteral("tok1"));
        ukeytest::handToTokenLibrary(journalDir.path());
        // This must be set before startDaemon. An environment change made after the process has
        // started would not reach it.
        daemon.setEnv(QStringLiteral("SKFSIM_LOG"), journalPath());
        startDaemon();
        call(QStringLiteral("openDevice"), {0});
        daemon.takeOut();
    }

    // No password offered in a test shows up in anything the daemon wrote.
    void TearDown() override
    {
        // stdout, stderr, the syslog lines and the library journal are joined into one buffer, so
        // one search covers every place the daemon could write a password.
        const QByteArray everything =
            daemon.out() + daemon.err() + ukeytest::syslogLines().join('\n').toUtf8() + journal();
        for (const QString &password : passwordsUsed)
            if (password.size() >= 5) { // "q" and "" occur in any text
                EXPECT_FALSE(everything.contains(password.toUtf8())) << "password leaked: " << password;
            }
        // The base TearDown runs last, so the check that the daemon is still alive also runs after
        // the leak check.
        DaemonTest::TearDown();
    }

    QString journalPath() const { return journalDir.filePath(QStringLiteral("journal")); }

    QByteArray journal() const
    {
        QFile file(journalPath());
        // A missing or unreadable journal reads as empty. Journal-based helpers then find no lines
        // instead of failing here.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The daemon's journal lines for one entry point.
    QStringList journalLines(const QString &entry) const
    {
        QStringList found;
        // Only lines written by the processes the daemon reports as library callers are kept.
        // Lines from any other process writing to the same file are left out.
        const QStringList callers = daemon.libraryPids();
        for (const QByteArray &raw : journal().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            // The first space-separated field, minus its first four characters, must be one of
            // those pids. The second field must be exactly the entry point's name.
            if (callers.contains(line.section(QLatin1Char(' '), 0, 0).mid(4))
                && line.section(QLatin1Char(' '), 1, 1) == entry)
                found << line;
        }
        return found;
    }

    // Key handles the token gave the daemon and the daemon never closed.
    QStringList openKeyHandles() const
    {
        QStringList open;
        // A handle counts as given only on a line whose rc is zero. The hKey value that follows on
        // that line is captured.
        const QRegularExpression given(QStringLiteral("rc=0x00000000 .*hKey=(0x[0-9a-fA-F]+)"));
        for (const QString &line : journalLines(QStringLiteral("SKF_SetSymmKey"))) {
            const QRegularExpressionMatch m = given.match(line);
            if (m.hasMatch())
                open << m.captured(1);
        }
        const QRegularExpression closed(QStringLiteral("hKey=(0x[0-9a-fA-F]+) rc=0x00000000"));
        for (const QString &line : journalLines(QStringLiteral("SKF_CloseHandle")))
            open.removeOne(closed.match(line).captured(1));
        return open;
    }

    void enroll(const QString &user) { call(QStringLiteral("enroll"), {user, QStringLiteral("finger")}); }

    void enrollWork(const QString &user, const QString &password)
    {
        passwordsUsed << password;
        call(QStringLiteral("enrollWork"), {user, password});
    }

    // The second argument of verify is 3 here. The prompt-language test passes 0.
    void verify(const QString &user) { call(QStringLiteral("verify"), {user, 3}); }

    void verifyWork(const QString &user, const QString &password)
    {
        passwordsUsed << password;
        call(QStringLiteral("verifyWork"), {user, password});
    }

    // A whole successful enrolment, ending with the token released.
    void enrollUser(const QString &user, const QString &password)
    {
        call(QStringLiteral("openDevice"), {0});
        enroll(user);
        enrollWork(user, password);
        // After enrollWork the signals are the password request, the progress status and then the
        // success, so the success is at index 2. value(2) returns an empty string if fewer signals
        // arrived, so the assert fails instead of going out of range.
        ASSERT_EQ(takeSignals().value(2), QStringLiteral("enrollStatusChanged(%1, 0, )").arg(user));
        // The token is released and its output cleared, so whatever the test does next starts from
        // a released token.
        call(QStringLiteral("releaseDevice"), {0});
        daemon.takeOut();
    }

    // An application made on the token by another program, with a marker file.
    void addForeignUser(const QString &user, const QString &password)
    {
        passwordsUsed << password;
        // The simulator makes the application directly with the same user and admin PIN. The
        // daemon takes no part, which is what makes the application foreign.
        const ukeytest::Result r =
            ukeytest::skfsim({"add-app", "tok1", user, "--user-pin", password, "--admin-pin", password});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The marker is an empty file named after the user in the data directory. Opening it for
        // writing creates it, and QFile closes it when it leaves scope.
        QFile marker(ukeytest::kDataDir + user);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    // Runs "show tok1 --json" and maps each application name to its counters. A nonzero exit is
    // recorded as a failure, but parsing still runs and yields an empty map on output that is not
    // JSON.
    QMap<QString, AppState> tokenApps()
    {
        QMap<QString, AppState> apps;
        const ukeytest::Result r = ukeytest::skfsim({"show", "tok1", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const QJsonArray list = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("applications")).toArray();
        for (const QJsonValue &v : list) {
            const QJsonObject app = v.toObject();
            AppState state;
            state.userRemaining = app.value(QStringLiteral("user_retries_left")).toInt(-1);
            state.userMax = app.value(QStringLiteral("user_retry_limit")).toInt(-1);
            state.adminMax = app.value(QStringLiteral("admin_retry_limit")).toInt(-1);
            state.userLocked = app.value(QStringLiteral("user_locked")).toBool();
            apps.insert(app.value(QStringLiteral("name")).toString(), state);
        }
        return apps;
    }

    // The names come back sorted, because QMap keeps its keys in order.
    QStringList tokenAppNames() { return tokenApps().keys(); }

    bool markerExists(const QString &user) const { return QFile::exists(ukeytest::kDataDir + user); }

    void fail(const QString &entry, const QString &code, const QStringList &options = {})
    {
        // The simulator's fail command makes the named entry point answer with the given code. Any
        // options are passed straight through.
        const ukeytest::Result r = ukeytest::skfsim(QStringList{"fail", entry, code} + options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    QStringList passwordsUsed;
    QTemporaryDir journalDir;
};
