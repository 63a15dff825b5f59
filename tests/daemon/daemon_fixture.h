// A fresh sandbox state, the daemon and a bus client for each test.
#pragma once

#include "ukeytest.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QStringList>
#include <QVariant>

#include <memory>

// Each test starts from a reset sandbox and a new bus client, but the daemon starts only when a
// test calls startDaemon. This lets a test create tokens, files or database rows before the daemon
// reads them.
class DaemonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ukeytest::resetSandbox();
        client = std::make_unique<ukeytest::Client>();
    }

    void TearDown() override
    {
        // A pid above zero means startDaemon ran. Only then is the daemon required to still be
        // running when the test ends.
        if (daemon.pid() > 0) {
            EXPECT_TRUE(daemon.isRunning()) << "the daemon died during the test";
        }
    }

    // Starts the daemon and forgets what its start-up wrote on stdout.
    void startDaemon()
    {
        // ASSERT inside a void helper returns only from this helper, so a failed start still lets
        // the calling test run on unless it checks HasFatalFailure.
        ASSERT_TRUE(daemon.start()) << daemon.error();
        daemon.takeOut();
    }

    QDBusMessage call(const QString &method, const QVariantList &args = {})
    {
        QDBusMessage reply = client->call(method, args);
        // The check is non-fatal, so the test goes on after an error reply. The returned message
        // still carries the error name and text for later checks.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method << ": " << reply.errorName() << " " << reply.errorMessage();
        return reply;
    }

    QVariant value(const QString &method, const QVariantList &args = {})
    {
        // value(0) gives an invalid QVariant when the reply has no arguments, as an error reply
        // has, so callers get an empty value instead of an out-of-range access.
        return call(method, args).arguments().value(0);
    }

    // The signals as "name(arg, arg, …)" lines, in arrival order.
    QStringList takeSignals()
    {
        QStringList lines;
        for (const ukeytest::Client::Signal &s : client->takeSignals()) {
            QStringList args;
            for (const QVariant &a : s.args)
                args << a.toString();
            // Each argument goes through toString, so a signal with arguments alice, 0 and an
            // empty string becomes "enrollStatusChanged(alice, 0, )", with nothing after the last
            // comma.
            lines << s.name + QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        return lines;
    }

    void createToken(const QString &name, const QStringList &options = {})
    {
        const ukeytest::Result r = ukeytest::skfsim(QStringList{QStringLiteral("create"), name} + options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    ukeytest::Daemon daemon;
    std::unique_ptr<ukeytest::Client> client;
};
