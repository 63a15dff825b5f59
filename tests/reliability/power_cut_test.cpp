// Nothing reported done is lost at a power cut. The daemon runs under strace,
// which records its file-system calls and the messages it sends on the bus;
// the record is replayed under POSIX's rules of what survives a power cut: a
// file's data once the file is synced (after its last write or truncation), a
// name created, removed, renamed or linked in a directory once that directory
// is synced. Whenever a status signal goes out,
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

// What is not yet durable: names created or removed in a watched directory
// that is not synced since, and files whose data changed since their last
// sync. A file's data belongs to the file, not to its name: a rename moves it,
// a link shares it, and a sync through any of its names makes it durable.
class DurabilityModel
{
public:
    void created(const QString &path, bool file)
    {
        nameChanged(path, QStringLiteral("created"));
        if (file) {
            files_[path] = ++lastFile_;
            dirty_.insert(lastFile_);
        }
    }
    // Its data changed: written, truncated.
    void changed(const QString &path)
    {
        const auto file = files_.find(path);
        if (file != files_.end())
            dirty_.insert(file->second);
        else if (watched(path))
            dirty_.insert(files_[path] = ++lastFile_); // a file there before the record began
    }
    void removed(const QString &path)
    {
        nameChanged(path, QStringLiteral("removed"));
        // Whatever was inside goes with the directory's own name.
        eraseUnder(names_, path);
        eraseUnder(files_, path);
        files_.erase(path);
    }
    // Over whatever stood at to.
    void renamed(const QString &from, const QString &to)
    {
        removed(to);
        std::map<QString, int> moved;
        for (auto it = files_.begin(); it != files_.end();) {
            if (it->first == from || it->first.startsWith(from + QLatin1Char('/'))) {
                moved[to + it->first.mid(from.size())] = it->second;
                it = files_.erase(it);
            } else {
                ++it;
            }
        }
        files_.insert(moved.begin(), moved.end());
        nameChanged(from, QStringLiteral("renamed away"));
        nameChanged(to, QStringLiteral("renamed over"));
    }
    void linked(const QString &from, const QString &to)
    {
        nameChanged(to, QStringLiteral("linked"));
        const auto file = files_.find(from);
        if (file != files_.end())
            files_[to] = file->second;
    }
    void synced(const QString &path)
    {
        const auto file = files_.find(path);
        if (file != files_.end())
            dirty_.erase(file->second);
        for (auto it = names_.begin(); it != names_.end();)
            it = parentOf(it->first) == path ? names_.erase(it) : std::next(it);
    }
    // "created /path: its directory not synced", ...
    QStringList notDurable() const
    {
        QStringList lines;
        for (const auto &name : names_)
            lines << name.second + QLatin1Char(' ') + name.first + QStringLiteral(": its directory not synced");
        for (const auto &file : files_)
            if (watched(file.first) && dirty_.count(file.second))
                lines << QStringLiteral("file ") + file.first + QStringLiteral(": not synced");
        return lines;
    }

private:
    void nameChanged(const QString &path, const QString &what)
    {
        if (watched(path))
            names_[path] = what;
    }
    template <typename Map>
    static void eraseUnder(Map &map, const QString &path)
    {
        for (auto it = map.begin(); it != map.end();)
            it = it->first.startsWith(path + QLatin1Char('/')) ? map.erase(it) : std::next(it);
    }

    std::map<QString, QString> names_;
    std::map<QString, int> files_; // every file of the record by path (watched or not), as a number
    std::set<int> dirty_;
    int lastFile_ = 0;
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

// The arguments one by one; a comma inside a quoted string belongs to it.
QStringList splitArguments(const QString &args)
{
    QStringList fields;
    QString field;
    bool inQuotes = false;
    for (int i = 0; i < args.size(); ++i) {
        const QChar c = args[i];
        if (inQuotes && c == QLatin1Char('\\') && i + 1 < args.size()) {
            field += c;
            field += args[++i];
            continue;
        }
        if (c == QLatin1Char('"'))
            inQuotes = !inQuotes;
        if (c == QLatin1Char(',') && !inQuotes) {
            fields << field.trimmed();
            field.clear();
            continue;
        }
        field += c;
    }
    fields << field.trimmed();
    return fields;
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

// A path given as a plain string, or as a directory descriptor and a name.
QString pathOf(const QString &directory, const QString &name)
{
    const QString plain = quoted(name);
    if (plain.startsWith(QLatin1Char('/')) || directory.isEmpty())
        return plain;
    const QString dir = descriptorPath(directory);
    return dir.isEmpty() ? plain : dir + QLatin1Char('/') + plain;
}

QString pathArgument(const QString &args)
{
    const QStringList fields = splitArguments(args);
    return fields.size() > 1 && !fields[0].startsWith(QLatin1Char('"')) ? pathOf(fields[0], fields[1])
                                                                        : pathOf(QString(), fields[0]);
}

// The two paths of rename and link, with or without directory descriptors:
// link("a", "b"), linkat(3</d>, "a", 3</d>, "b", 0), renameat2(..., flags).
std::pair<QString, QString> twoPaths(const QString &name, const QString &args)
{
    const QStringList f = splitArguments(args);
    if (!name.endsWith(QLatin1String("at")) && !name.endsWith(QLatin1String("at2")))
        return {pathOf(QString(), f.value(0)), pathOf(QString(), f.value(1))};
    return {pathOf(f.value(0), f.value(1)), pathOf(f.value(2), f.value(3))};
}

struct Verdict {
    int announcements = 0;
    int changes = 0;
    QStringList lost; // "at signal N: ..." for every change not durable when a signal went out
};

bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *n) { return name == QLatin1String(n); });
}

Verdict replay(const QList<Syscall> &calls)
{
    DurabilityModel model;
    Verdict verdict;
    for (const Syscall &c : calls) {
        const bool ok = !c.result.startsWith(QLatin1Char('-'));
        if (!ok)
            continue;
        // What a call that changes something did to a watched path.
        const auto change = [&](const QString &path) {
            if (watched(path))
                ++verdict.changes;
        };
        if (isOneOf(c.name, {"openat", "open"}) && c.args.contains("O_CREAT")) {
            model.created(descriptorPath(c.result), true);
            change(descriptorPath(c.result));
        } else if (isOneOf(c.name, {"openat", "open"}) && c.args.contains("O_TRUNC")) {
            model.changed(descriptorPath(c.result));
            change(descriptorPath(c.result));
        } else if (c.name == QLatin1String("creat")) {
            model.created(descriptorPath(c.result), true);
            change(descriptorPath(c.result));
        } else if (isOneOf(c.name, {"mkdir", "mkdirat"})) {
            model.created(pathArgument(c.args), false);
            change(pathArgument(c.args));
        } else if (isOneOf(c.name, {"symlink", "symlinkat"})) {
            const QStringList f = splitArguments(c.args);
            const QString path =
                c.name == QLatin1String("symlink") ? pathOf(QString(), f.value(1)) : pathOf(f.value(1), f.value(2));
            model.created(path, false);
            change(path);
        } else if (isOneOf(c.name, {"unlink", "unlinkat", "rmdir"})) {
            model.removed(pathArgument(c.args));
            change(pathArgument(c.args));
        } else if (isOneOf(c.name, {"rename", "renameat", "renameat2"})) {
            const auto paths = twoPaths(c.name, c.args);
            model.renamed(paths.first, paths.second);
            change(paths.second);
        } else if (isOneOf(c.name, {"link", "linkat"})) {
            const auto paths = twoPaths(c.name, c.args);
            model.linked(paths.first, paths.second);
            change(paths.second);
        } else if (isOneOf(c.name, {"write", "writev", "pwrite64", "pwritev", "pwritev2", "ftruncate", "fallocate"})) {
            model.changed(descriptorPath(c.args));
            change(descriptorPath(c.args));
        } else if (c.name == QLatin1String("truncate")) {
            model.changed(pathArgument(c.args));
            change(pathArgument(c.args));
        } else if (isOneOf(c.name, {"fsync", "fdatasync"})) {
            model.synced(descriptorPath(c.args));
        }
        if (isOneOf(c.name, {"sendmsg", "sendto", "write", "writev"})
            && std::any_of(kAnnouncing.begin(), kAnnouncing.end(),
                           [&](const QString &signal) { return c.args.contains(signal); })) {
            ++verdict.announcements;
            for (const QString &line : model.notDurable())
                verdict.lost << QStringLiteral("at signal %1 (%2): %3").arg(verdict.announcements).arg(c.name, line);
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
                      + " -e trace=open,openat,creat,mkdir,mkdirat,symlink,symlinkat,unlink,unlinkat,rmdir,"
                        "rename,renameat,renameat2,link,linkat,truncate,ftruncate,fallocate,fsync,fdatasync,"
                        "sendmsg,sendto,write,writev,pwrite64,pwritev,pwritev2 "
                      + (ukeytest::buildDir() + QStringLiteral("/bin/") + ukeytest::kDaemonProgram).toUtf8()
                      + " \"$@\"\n");
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        daemon.prependPath(wrapperDir.path());
    }

    // The daemon is ended on purpose, for strace to write out its record.
    void TearDown() override {}

    QString recordPath() const { return wrapperDir.filePath(QStringLiteral("record")); }

    // Whether process pid is strace writing this test's record. With -D strace
    // is nobody's child here: /proc is where it is found. Once it has ended
    // (gone, or a zombie not yet reaped, whose command line is empty) it has
    // written out its record.
    bool writesTheRecord(const QString &pid) const
    {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly)
               && cmdline.readAll().split('\0').contains(QFile::encodeName(recordPath()));
    }

    QString tracerPid() const
    {
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs))
            if (writesTheRecord(pid))
                return pid;
        return QString();
    }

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
    const QString tracer = tracerPid();
    ASSERT_FALSE(tracer.isEmpty()) << "no strace writes " << recordPath();
    daemon.kill(SIGTERM);
    // strace writes out what it holds once the daemon is gone, and ends.
    ASSERT_TRUE(reliability::waitUntil([&] { return !writesTheRecord(tracer); }, 60000))
        << "strace did not end after the daemon";

    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "strace left no record";
    const Verdict verdict = replay(finishedCalls(record.readAll()));
    EXPECT_EQ(verdict.announcements, 8) << "enrolments send two signals each, deletion and reset one";
    EXPECT_GE(verdict.changes, 9) << "three directories, three records made, two removals, one more directory";
    EXPECT_EQ(verdict.lost, QStringList());
}

} // namespace
