// What the token library's helper refuses the library, and what it lets
// through: a socket of a network family fails as it always did (EACCES) and
// the daemon's journal names it once per kind and entry point, however often
// the library tries; a unix socket, the way a reader's library reaches its
// daemon (pcscd's /run/pcscd/pcscd.comm), connects.
// The library is tests/fixtures/skfreach.c: the simulated token whose
// SKF_EnumDev first does what $SKFREACH says and notes how it went.
#include "reliability_fixture.h"

#include <QDir>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using reliability::linesStarting;
using reliability::waitUntil;

// A give-up for a sanitized daemon on a busy machine, not a promise of speed.
constexpr int kGiveUpMs = 60000;

class RefusalsTest : public DaemonTest
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        createToken(QStringLiteral("tok1"));
        ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfreach.so")));
    }

    // What the library noted of its attempts, one line each.
    static QStringList attempts()
    {
        QFile log(qEnvironmentVariable("SKFSIM_DIR") + QStringLiteral("/skfreach.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
};

// The start-up look and a count: two calls of SKF_EnumDev by one helper, two
// refused sockets, one journal line; the library gets EACCES each time and
// still lists the token. A helper that died (the library crashed in a call)
// and its successor, refused the same, add no line either.
TEST_F(RefusalsTest, NetworkSocketIsRefusedAndNamedOncePerEntryPoint)
{
    const QStringList once = {QStringLiteral("token library SKF_EnumDev opened an IPv4 socket: refused")};
    daemon.setEnv(QStringLiteral("SKFREACH"), QStringLiteral("inet"));
    startDaemon();
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1) << daemon.err().toStdString();
    const QStringList tried = attempts();
    ASSERT_GE(tried.size(), 2) << daemon.err().toStdString();
    for (const QString &attempt : tried)
        EXPECT_EQ(attempt, QStringLiteral("socket AF_INET: Permission denied"));
    EXPECT_EQ(daemon.libraryPids().size(), 1) << "the refusal cost the helper: " << daemon.err().toStdString();
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("token library SKF_EnumDev ")), once)
        << daemon.err().toStdString();

    reliability::runSkfsim({QStringLiteral("fail"), QStringLiteral("SKF_EnumDev"), QStringLiteral("crash"),
                            QStringLiteral("--count"), QStringLiteral("1")});
    value(QStringLiteral("getDeviceCount")); // the helper dies in it
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1) << daemon.err().toStdString();
    EXPECT_EQ(daemon.libraryPids().size(), 2) << daemon.err().toStdString();
    EXPECT_GT(attempts().size(), tried.size() + 1);
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("token library SKF_EnumDev ")), once)
        << daemon.err().toStdString();
}

// A listening unix socket of the test's, as pcscd's is (mode 0666): the
// library connects from SKF_EnumDev, the test accepts, nothing is refused.
TEST_F(RefusalsTest, UnixSocketOfAReaderDaemonConnects)
{
    const QString path = QStringLiteral("/run/pcscd/pcscd.comm");
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/run/pcscd")));
    QFile::remove(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.toUtf8().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << strerror(errno);
    ASSERT_EQ(chmod(address.sun_path, 0666), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    daemon.setEnv(QStringLiteral("SKFREACH"), QStringLiteral("unix:") + path);
    startDaemon();
    // The library notes its attempt once connect() returned: a connection
    // it made waits in the listener's backlog by then.
    EXPECT_TRUE(waitUntil([] { return !attempts().isEmpty(); }, kGiveUpMs)) << daemon.err().toStdString();
    EXPECT_EQ(attempts().value(0), QStringLiteral("connect ") + path + QStringLiteral(": done"));
    pollfd waiting = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 1) << "no connection reached the test's socket";
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(connection, 0) << strerror(errno);
    if (connection >= 0)
        close(connection);
    close(listener);
    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), 1);
    EXPECT_EQ(linesStarting(daemon.err(), QStringLiteral("token library ")).filter(QStringLiteral(": refused")),
              QStringList())
        << daemon.err().toStdString();
}

} // namespace
