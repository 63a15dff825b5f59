// Nothing reported done is lost at a power cut. The daemon runs under strace,
// which records its file-system calls and the messages it sends on the bus;
// the record is replayed under POSIX's rules of what survives a power cut: a
// file's data once the file is synced, a name created or removed in a
// directory once that directory is synced. Whenever a status signal goes out,
// every change it announces must already be durable.
#include "reliability_fixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <set>

namespace {

const QString kWatched = QStringLiteral("/usr/share/lirn-authentication");
const QStringList kAnnouncing = {QStringLiteral("enrollStatusChanged"), QStringLiteral("restStatus")};

QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

bool watched(const QString &path)
{
    return path == kWatched || path.startsWith(kWatched + QLatin1Char('/'));
}

// What is not yet durable, by path, with what was done to it.
class DurabilityModel
{
public:
    void created(const QString &path, bool file)
    {
        if (!watched(path))
            return;
        names_[path] = QStringLiteral("created");
        if (file)
            data_.insert(path);
    }
    void removed(const QString &path)
    {
        if (!watched(path))
            return;
        names_[path] = QStringLiteral("removed");
        data_.erase(path);
        // Whatever was inside goes with the directory's own name.
        for (auto it = names_.begin(); it != names_.end();)
            it = it->first.startsWith(path + QLatin1Char('/')) ? names_.erase(it) : std::next(it);
    }
    void synced(const QString &path)
    {
        data_.erase(path);
        for (auto it = names_.begin(); it != names_.end();)
            it = parentOf(it->first) == path ? names_.erase(it) : std::next(it);
    }
    // "created /path: its directory not synced", ...
    QStringList notDurable() const
    {
        QStringList lines;
        for (const auto &name : names_)
            lines << name.second + QLatin1Char(' ') + name.first + QStringLiteral(": its directory not synced");
        for (const QString &path : data_)
            lines << QStringLiteral("file ") + path + QStringLiteral(": not synced");
        return lines;
    }

private:
    std::map<QString, QString> names_;
    std::set<QString> data_;
};

// One finished system call of the record: "NAME(ARGS) = RESULT".
struct Syscall {
    QString name, args, result;
};

// strace -f writes a call that another thread interrupts in two pieces,
// "<unfinished ...>" and "<... NAME resumed>"; they are joined here.
QList<Syscall> finishedCalls(const QByteArray &record)
{
    static const QRegularExpression line(QStringLiteral("^(\\d+)\\s+(.*)$"));
    static const QRegularExpression call(QStringLiteral("^(\\w+)\\((.*)\\)\\s+=\\s+(.*)$"));
    static const QRegularExpression resumed(QStringLiteral("^<\\.\\.\\. \\w+ resumed>(.*)$"));
    std::map<QString, QString> unfinished;
    QList<Syscall> calls;
    for (const QString &raw : QString::fromUtf8(record).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(raw);
        if (!m.hasMatch())
            continue;
        const QString pid = m.captured(1);
        QString text = m.captured(2);
        if (text.endsWith(QLatin1String(" <unfinished ...>"))) {
            unfinished[pid] = text.chopped(int(strlen(" <unfinished ...>")));
            continue;
        }
        const QRegularExpressionMatch r = resumed.match(text);
        if (r.hasMatch()) {
            text = unfinished[pid] + r.captured(1);
            unfinished.erase(pid);
        }
        const QRegularExpressionMatch c = call.match(text);
        if (c.hasMatch())
            calls.append({c.captured(1), c.captured(2), c.captured(3)});
    }
    return calls;
}

// The path strace -y shows for a descriptor: "7</a/b>" gives "/a/b".
QString descriptorPath(const QString &text)
{
    const int open = text.indexOf(QLatin1Char('<'));
    const int close = text.indexOf(QLatin1Char('>'), open);
    return open < 0 || close < 0 ? QString() : text.mid(open + 1, close - open - 1);
}

// The first quoted string of the arguments.
QString quoted(const QString &args)
{
    const int open = args.indexOf(QLatin1Char('"'));
    const int close = args.indexOf(QLatin1Char('"'), open + 1);
    return open < 0 || close < 0 ? QString() : args.mid(open + 1, close - open - 1);
}

// A path given as (directory descriptor, name) or as a plain string.
QString pathArgument(const QString &args)
{
    const QString name = quoted(args);
    if (name.startsWith(QLatin1Char('/')))
        return name;
    const QString dir = descriptorPath(args.section(QLatin1Char(','), 0, 0));
    return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
}

struct Verdict {
    int announcements = 0;
    int changes = 0;
    QStringList lost; // "at signal N: ..." for every change not durable when a signal went out
};

Verdict replay(const QList<Syscall> &calls)
{
    DurabilityModel model;
    Verdict verdict;
    for (const Syscall &c : calls) {
        const bool ok = !c.result.startsWith(QLatin1Char('-'));
        if (!ok)
            continue;
        if ((c.name == QLatin1String("openat") || c.name == QLatin1String("open")) && c.args.contains("O_CREAT")) {
            model.created(descriptorPath(c.result), true);
            ++verdict.changes;
        } else if (c.name == QLatin1String("creat")) {
            model.created(descriptorPath(c.result), true);
            ++verdict.changes;
        } else if (c.name == QLatin1String("mkdir") || c.name == QLatin1String("mkdirat")) {
            model.created(pathArgument(c.args), false);
            ++verdict.changes;
        } else if (c.name == QLatin1String("unlink") || c.name == QLatin1String("unlinkat")
                   || c.name == QLatin1String("rmdir")) {
            model.removed(pathArgument(c.args));
            ++verdict.changes;
        } else if (c.name == QLatin1String("fsync") || c.name == QLatin1String("fdatasync")) {
            model.synced(descriptorPath(c.args));
        } else if (std::any_of(kAnnouncing.begin(), kAnnouncing.end(),
                               [&](const QString &signal) { return c.args.contains(signal); })) {
            ++verdict.announcements;
            for (const QString &line : model.notDurable())
                verdict.lost << QStringLiteral("at signal %1 (%2): %3")
                                    .arg(verdict.announcements)
                                    .arg(c.name, line);
        }
    }
    return verdict;
}

class PowerCutTest : public DaemonTest
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ASSERT_TRUE(wrapperDir.isValid());
        QFile wrapper(wrapperDir.filePath(ukeytest::kDaemonProgram));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        // -D: strace runs beside the daemon, which keeps its process id.
        wrapper.write("#!/bin/sh\nexec strace -D -f -qq -y -s 512 -o " + recordPath().toUtf8()
                      + " -e trace=open,openat,creat,mkdir,mkdirat,unlink,unlinkat,rmdir,fsync,fdatasync,"
                        "sendmsg,sendto,write,writev "
                      + (ukeytest::buildDir() + QStringLiteral("/bin/") + ukeytest::kDaemonProgram).toUtf8()
                      + " \"$@\"\n");
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        daemon.prependPath(wrapperDir.path());
    }

    // The daemon is ended on purpose, for strace to write out its record.
    void TearDown() override {}

    QString recordPath() const { return wrapperDir.filePath(QStringLiteral("record")); }

    void enrol(const QString &user)
    {
        call(QStringLiteral("openDevice"), {0});
        call(QStringLiteral("enroll"), {user, QStringLiteral("finger")});
        call(QStringLiteral("enrollWork"), {user, QStringLiteral("password-of-") + user});
        call(QStringLiteral("releaseDevice"), {0});
    }

    QTemporaryDir wrapperDir;
};

TEST_F(PowerCutTest, EveryChangeIsDurableWhenItsSignalGoesOut)
{
    createToken(QStringLiteral("tok1"));
    startDaemon(); // makes the data directory
    enrol(QStringLiteral("alice"));
    call(QStringLiteral("deleteAllFeatureByUserId"), {QStringLiteral("alice")});
    enrol(QStringLiteral("bob"));
    call(QStringLiteral("resetDevice"), {0}); // the data directory goes
    enrol(QStringLiteral("carol"));           // and comes back
    const QStringList seen = takeSignals();
    ASSERT_EQ(seen.filter(QRegularExpression(QStringLiteral(", 0, "))).size(), 5) << seen.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(ukeytest::kDataDir + QStringLiteral("carol")));
    daemon.kill(SIGTERM);
    QThread::msleep(1000); // strace writes out what it holds once the daemon is gone

    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "strace left no record";
    const Verdict verdict = replay(finishedCalls(record.readAll()));
    EXPECT_EQ(verdict.announcements, 8) << "enrolments send two signals each, deletion and reset one";
    EXPECT_GE(verdict.changes, 9) << "three directories, three records made, two removals, one more directory";
    EXPECT_EQ(verdict.lost, QStringList());
}

} // namespace
