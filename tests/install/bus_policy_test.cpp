// The installed bus policy: only root may own the driver's name, call it and
// receive its signals.
#include "ukeytest.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>

namespace {

using ukeytest::Result;

const QString kNobody = QStringLiteral("65534");

// How long a test waits for what must happen (ukeyctl's answer, the listener
// ready or gone) before it calls it a failure: a give-up for sanitized
// programs on a busy machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;

// COMMAND run as the user nobody, without supplementary groups.
QStringList asNobody(const QStringList &command)
{
    return QStringList{"--reuid=" + kNobody, "--regid=" + kNobody, "--clear-groups"} + command;
}

Result run(bool root, const QStringList &command)
{
    return root ? ukeytest::run(command.first(), command.mid(1), {}, kGiveUpMs)
                : ukeytest::run(QStringLiteral("setpriv"), asNobody(command), {}, kGiveUpMs);
}

std::string describe(const Result &r)
{
    return "exit " + std::to_string(r.exitCode) + "; stdout: " + r.out.toStdString()
           + "; stderr: " + r.err.toStdString();
}

class BusPolicyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ukeytest::resetSandbox();
        const Result created = ukeytest::skfsim({"create", "tok1", "--label", "Office token"});
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
        daemon.takeOut();
    }

    ukeytest::Daemon daemon;
};

// Starts signal_listener, as root or as nobody, and waits until it listens.
class Listener
{
public:
    explicit Listener(bool root)
    {
        if (root)
            process_.start(QStringLiteral(SIGNAL_LISTENER), QStringList());
        else
            process_.start(QStringLiteral("setpriv"), asNobody({QStringLiteral(SIGNAL_LISTENER)}));
    }
    ~Listener()
    {
        process_.kill();
        process_.waitForFinished();
    }

    bool waitUntilReady()
    {
        const QDeadlineTimer deadline(kGiveUpMs);
        while (!output_.contains("ready\n") && !deadline.hasExpired()) {
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput();
        }
        return output_.contains("ready\n");
    }

    // Everything it printed up to its exit.
    QByteArray finish()
    {
        process_.waitForFinished(kGiveUpMs);
        return output_ + process_.readAllStandardOutput();
    }

private:
    QProcess process_;
    QByteArray output_;
};

} // namespace

TEST_F(BusPolicyTest, OnlyRootMayCallTheDriver)
{
    const Result root = run(true, {"ukeyctl", "status"});
    EXPECT_EQ(root.exitCode, 0) << describe(root);
    EXPECT_TRUE(daemon.takeOut().contains("SKF_EnumDev")) << "root's call did not reach the daemon";

    const Result client = run(false, {"ukeyctl", "status"});
    EXPECT_EQ(client.exitCode, 1) << describe(client);
    EXPECT_EQ(client.err.toStdString(), "ukeyctl: permission denied by the bus policy: only root may use "
                                        "com.lirn.ukeyvevovodriver\n");
    const Result raw =
        run(false, {"busctl", "--system", "call", "com.lirn.ukeyvevovodriver", "/com/lirn/ukeyvevovodriver",
                    "com.lirn.UkeyvevovoIndentifyDriver", "getDeviceCount"});
    EXPECT_NE(raw.exitCode, 0) << describe(raw);
    EXPECT_TRUE(raw.err.contains("Access denied")) << describe(raw);
    EXPECT_EQ(daemon.takeOut(), QByteArray()) << "a refused call reached the daemon";
}

TEST_F(BusPolicyTest, OnlyRootMayOwnTheName)
{
    // DO_NOT_QUEUE (4): root hears that the name is taken (3); nobody is refused.
    const QStringList request = {"busctl",
                                 "--system",
                                 "call",
                                 "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus",
                                 "RequestName",
                                 "su",
                                 "com.lirn.ukeyvevovodriver",
                                 "4"};
    const Result root = run(true, request);
    EXPECT_EQ(root.exitCode, 0) << describe(root);
    EXPECT_EQ(root.out.trimmed(), "u 3") << describe(root);

    const Result nobody = run(false, request);
    EXPECT_NE(nobody.exitCode, 0) << describe(nobody);
    EXPECT_TRUE(nobody.err.contains("Access denied")) << describe(nobody);
}

TEST_F(BusPolicyTest, OnlyRootReceivesTheSignals)
{
    Listener root(true), nobody(false);
    ASSERT_TRUE(root.waitUntilReady()) << root.finish().toStdString();
    ASSERT_TRUE(nobody.waitUntilReady()) << nobody.finish().toStdString();

    const Result reset = run(true, {"ukeyctl", "reset", "--yes"});
    ASSERT_EQ(reset.exitCode, 0) << describe(reset);
    // The bus routes the daemon's signal before it announces the name's end.
    daemon.kill(SIGTERM);

    EXPECT_EQ(root.finish(), "ready\nrestStatus(, 0, )\ngone\n");
    EXPECT_EQ(nobody.finish(), "ready\ngone\n");
}
