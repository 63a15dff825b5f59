// A fresh sandbox, the daemon and a way to run ukeyctl for each test.
#pragma once

#include "ukeytest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <ostream>

// The exit status, standard output and standard error of one run, for messages.
inline std::string describe(const ukeytest::Result &r)
{
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout:\n" + r.out.toStdString() + "--- stderr:\n"
           + r.err.toStdString();
}

// doctor --json's checks, by name; empty where the output is not its array.
inline QMap<QString, QJsonObject> doctorChecks(const QByteArray &json, QJsonParseError *error = nullptr)
{
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &check : QJsonDocument::fromJson(json, error).array())
        byName.insert(check.toObject().value("name").toString(), check.toObject());
    return byName;
}

class UkeyctlTest : public ::testing::Test
{
protected:
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitUnreachable = 3;
    static constexpr int kExitLocked = 4;

    void SetUp() override
    {
        useEnglish();
        ukeytest::resetSandbox();
    }

    // ukeyctl's texts follow the locale: the tests read them in English,
    // whatever locale they run in, unless they choose one themselves.
    static void useEnglish()
    {
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            qunsetenv(name);
        qputenv("LANG", "C.UTF-8");
    }

    void TearDown() override
    {
        if (daemon.pid() > 0) {
            EXPECT_TRUE(daemon.isRunning()) << "the daemon died during the test";
        }
    }

    void startDaemon()
    {
        ASSERT_TRUE(daemon.start()) << daemon.error();
        daemon.takeOut();
    }

    // How long a run may take before the test calls it hung: a give-up for a
    // sanitized ukeyctl and daemon on a busy machine, not a promise of speed.
    static constexpr int kGiveUpMs = 60000;

    ukeytest::Result ukeyctl(const QStringList &args, const QByteArray &input = {})
    {
        return ukeytest::run(QStringLiteral("ukeyctl"), args, input, kGiveUpMs);
    }

    void skfsim(const QStringList &args)
    {
        const ukeytest::Result r = ukeytest::skfsim(args);
        ASSERT_EQ(r.exitCode, 0) << "skfsim " << args.join(' ') << ": " << r.err;
    }

    void createToken(const QString &name = QStringLiteral("tok1"),
                     const QString &label = QStringLiteral("Office token"))
    {
        skfsim({QStringLiteral("create"), name, QStringLiteral("--label"), label});
    }

    // The token's applications as skfsim sees them, by name.
    QJsonObject applications(const QString &token = QStringLiteral("tok1"))
    {
        const ukeytest::Result r = ukeytest::skfsim({QStringLiteral("show"), token, QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        QJsonObject byName;
        const QJsonArray apps = QJsonDocument::fromJson(r.out).object().value("applications").toArray();
        for (const QJsonValue &app : apps)
            byName.insert(app.toObject().value("name").toString(), app.toObject());
        return byName;
    }

    // An enrolment made without the daemon: the application and the host record.
    void enrolDirectly(const QString &user, const QString &password)
    {
        skfsim({QStringLiteral("add-app"), QStringLiteral("tok1"), user, QStringLiteral("--user-pin"), password,
                QStringLiteral("--admin-pin"), password});
        writeRecord(user);
    }

    // The host's record of an enrolment: an empty file named after the user.
    static void writeRecord(const QString &user)
    {
        ASSERT_TRUE(QDir().mkpath(ukeytest::kDataDir));
        QFile marker(ukeytest::kDataDir + user);
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly)) << marker.fileName();
    }

    static bool hasRecord(const QString &user) { return QFile::exists(ukeytest::kDataDir + user); }

    // Whether the simulated token's fault rule (skfsim fail ... hold) has
    // fired, that is its call has begun, within a minute.
    static bool faultFired()
    {
        QFile faults(qEnvironmentVariable("SKFSIM_DIR") + "/faults");
        for (int i = 0; i < 3000; ++i) {
            const bool fired = faults.open(QIODevice::ReadOnly) && faults.readAll().contains("fired=1");
            faults.close();
            if (fired)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    ukeytest::Daemon daemon;
};

#ifdef ON_TERMINAL
class UkeyctlOnTerminal : public UkeyctlTest
{
protected:
    // Runs command on a terminal of its own (tests/ukeyctl/on_terminal.py): with
    // options such as --answer PROMPT TEXT, --after MS, --timeout SECONDS. The
    // timeout (40 s by default) is a give-up for a command that never ends;
    // this run's own give-up lies beyond it.
    QJsonObject onTerminal(const QStringList &options, const QStringList &command)
    {
        const QStringList args = QStringList{"--mount", "--propagation", "private", "/usr/bin/python3", ON_TERMINAL}
                                 + options + QStringList{"--"} + command;
        const ukeytest::Result r = ukeytest::run("unshare", args, {}, 120000);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        return QJsonDocument::fromJson(r.out).object();
    }
};
#endif
