// doctor's test-load of the token library, fenced as the daemon's helper is:
// root only, and the library's calls made in lirn-ukey-skf-helper, started
// through the daemon's own start-up, not in a process of ukeyctl's.
#include "ukeyctl_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DoctorTestLoad : public UkeyctlTest
{
protected:
    void SetUp() override
    {
        UkeyctlTest::SetUp();
        createToken();
        enrolDirectly("alice", "alice-secret");
    }

    void TearDown() override
    {
        ukeytest::skfsim({"clear-faults"});
        UkeyctlTest::TearDown();
    }
};

// Another user's doctor says that the library's checks need root, loads
// nothing, and runs every other check.
TEST_F(DoctorTestLoad, NotRootSaysTheLibraryNeedsRootAndRunsTheRest)
{
    QTemporaryDir logDir;
    ASSERT_EQ(::chmod(QFile::encodeName(logDir.path()).constData(), 0777), 0);
    const QString log = logDir.path() + "/calls";
    qputenv("SKFSIM_LOG", log.toLocal8Bit());
    const ukeytest::Result r = ukeytest::run(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "ukeyctl", "doctor", "--json"}, {}, 60000);
    qunsetenv("SKFSIM_LOG");
    const QMap<QString, QJsonObject> found = doctorChecks(r.out);
    ASSERT_FALSE(found.isEmpty()) << describe(r);
    EXPECT_EQ(found.value("token library").value("verdict").toString(), "cannot tell") << describe(r);
    EXPECT_EQ(found.value("token library").value("detail").toString(),
              "the token library's checks need root: run ukeyctl doctor as root to test-load " + ukeytest::kLibraryPath)
        << describe(r);
    EXPECT_EQ(found.value("entry points").value("detail").toString(),
              "the token library's checks need root (see token library)")
        << describe(r);
    // Nothing is claimed of the token's presence, which nobody asked.
    EXPECT_EQ(found.value("token").value("detail").toString(),
              "the token library's checks need root (see token library), so the token is not looked for")
        << describe(r);
    EXPECT_EQ(found.value("presence marker").value("detail").toString(), "the token's presence is unknown (see token)")
        << describe(r);
    // The rest ran: the last check too.
    EXPECT_FALSE(found.value("prompt language").value("verdict").toString().isEmpty()) << describe(r);
    EXPECT_FALSE(QFile::exists(log)) << "the library was called for another user's doctor";
}

// The same in the administrator's language.
TEST_F(DoctorTestLoad, NotRootInChinese)
{
    qputenv("LANG", "zh_CN.UTF-8");
    const ukeytest::Result r =
        ukeytest::run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "ukeyctl", "doctor"}, {}, 60000);
    EXPECT_TRUE(r.out.contains("UKey 库的检查需要 root：以 root 运行 ukeyctl doctor 才会试加载 "
                               + ukeytest::kLibraryPath.toUtf8()))
        << describe(r);
}

// The name, parent and owner of each process of the sandbox.
struct ProcessInfo {
    QByteArray comm;
    qint64 parent = 0;
    uint uid = 0;
};

ProcessInfo processInfo(const QString &pid)
{
    ProcessInfo info;
    QFile comm("/proc/" + pid + "/comm");
    if (comm.open(QIODevice::ReadOnly))
        info.comm = comm.readAll().trimmed();
    QFile status("/proc/" + pid + "/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                info.parent = line.mid(5).trimmed().toLongLong();
            if (line.startsWith("Uid:"))
                info.uid = line.mid(4).simplified().split(' ').value(1).toUInt();
        }
    }
    return info;
}

// As root, the test-load's calls are made in the daemon's helper program,
// a child of ukeyctl under the helper's user: seen while a call is held.
TEST_F(DoctorTestLoad, RootTestLoadCallsTheLibraryInTheDaemonsHelper)
{
    skfsim({"fail", "SKF_EnumDev", "hold"});
    QProcess doctor;
    doctor.start("ukeyctl", {"doctor", "--json"});
    ASSERT_TRUE(doctor.waitForStarted());
    ASSERT_TRUE(faultFired()) << "the test-load never called SKF_EnumDev";
    QStringList holders; // the processes named after the helper, and their parents
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        const ProcessInfo info = processInfo(pid);
        if (info.comm == QByteArray("lirn-ukey-skf-helper").left(15)) {
            const ProcessInfo parent = processInfo(QString::number(info.parent));
            holders << QString::fromLatin1(info.comm + " uid " + QByteArray::number(info.uid) + " child of "
                                           + parent.comm);
        }
    }
    skfsim({"clear-faults"});
    ASSERT_TRUE(doctor.waitForFinished(60000));
    const struct passwd *helperUser = getpwnam("lirn-ukey-skf");
    ASSERT_NE(helperUser, nullptr) << "no user lirn-ukey-skf in the sandbox";
    EXPECT_EQ(holders, QStringList{"lirn-ukey-skf-h uid " + QString::number(helperUser->pw_uid) + " child of ukeyctl"});
}

} // namespace
