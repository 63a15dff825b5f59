// Test harness for the daemon's tests. Everything here runs inside
// scripts/sandbox, which provides the fixed host paths, a private system bus and
// the syslog capture; the helpers that change those paths refuse to run outside.
#ifndef UKEYTEST_H
#define UKEYTEST_H

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "qt_printers.h"
#include "skf/library_path.h"

#include <csignal>
#include <memory>
#include <sys/types.h>

class QTemporaryDir;

namespace ukeytest {

// Fixed paths inside the sandbox.
inline const QString kDataDir = "/usr/share/lirn-authentication/modes/ukey-vevovo/data/";
inline const QString kTesselDb = "/opt/Tessel/db/tessel.db";
inline const QString kPresenceMarker = "/dev/input/vevokey3000";
// Where the daemon loads the token library from on this machine's architecture
// (where the sandbox puts the simulated token), and the directory the sandbox
// overlays for it.
inline const QString kLibraryPath = QString::fromUtf8(libraryPathForThisMachine());
inline const QString kLibraryDir = kLibraryPath.left(kLibraryPath.lastIndexOf('/'));
// Where it exists, udev's device monitors listen for device events (the
// sandbox's own: `skfsim` sends them).
inline const QString kUdevControl = "/run/udev/control";

inline const QString kServiceName = "com.lirn.ukeyvevovodriver";
inline const QString kObjectPath = "/com/lirn/ukeyvevovodriver";
inline const QString kInterface = "com.lirn.UkeyvevovoIndentifyDriver";
inline const QString kDaemonProgram = "lirn-ukey-driver-vevovo";

QString buildDir();                       // $SANDBOX_BUILD_DIR
QString libPath(const QString &fileName); // buildDir()/lib/<fileName>

// Puts the sandbox back to its starting state: kills any daemon started by Daemon
// objects, empties $SKFSIM_DIR, /usr/share/lirn-authentication, /dev/input and
// /opt/Tessel/db; recreates tessel.db with dev_info(symlink text, status integer)
// holding ('input/ukeyvevovo', 0); writes /etc/default/locale "LANG=en_US.UTF-8\n";
// truncates $SANDBOX_SYSLOG; copies libskfsim.so to kLibraryPath again; creates
// kUdevControl; unsets nothing else. Call from each fixture's SetUp.
void resetSandbox();
void writeLocale(const QByteArray &content); // rewrites /etc/default/locale
void removeLocale();
void installTokenLibrary(const QString &path); // copies path to kLibraryPath ("" = delete it)
void removeUdevControl();                      // a host where udev does not run
// Gives path (a test's own directory or file) to the token library helper's
// user, which the library runs as: a call journal or fixture output the
// library writes there. The sandbox's $SKFSIM_DIR is that user's already.
void handToTokenLibrary(const QString &path);
// The token library helper's group (lirn-ukey-skf), whose device nodes the
// helper may write; the sandbox's /etc/group holds it. 0 without it.
unsigned helperGroup();

struct Result {
    int exitCode = -1; // -1 when the program could not start, crashed or timed out
    QByteArray out, err;
};
// Runs a program (PATH lookup) with input on its standard input and waits for it;
// on timeout it is killed.
Result run(const QString &program, const QStringList &args, const QByteArray &input = {}, int timeoutMs = 20000);
Result skfsim(const QStringList &args); // run("skfsim", args); asserts nothing
QString sql(const QString &statement);  // runs `sqlite3 tessel.db statement` (waiting up to 5 s
                                        // for a lock), trimmed stdout
QByteArray machineArch();               // what `arch` prints, trimmed ("" if it fails)
// Lines of $SANDBOX_SYSLOG, each as written. Every line sent to /dev/log before
// the call is included.
QStringList syslogLines();
// What the daemon says of its token library's helper at each start (its
// process and confinement): news, not one of the lines about a fault.
bool isLibraryHelperNews(const QString &line);

class Daemon
{
public:
    Daemon();
    ~Daemon(); // SIGKILL if still running, reaps
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    void setEnv(const QString &name, const QString &value); // extra env for the next start
    void prependPath(const QString &dir);                   // puts dir first on the daemon's PATH
    // Starts the daemon through a command (PATH lookup, the daemon's PATH)
    // that runs its arguments: COMMAND ARGS... /path/to/lirn-ukey-driver-vevovo.
    // The command must exec the daemon, so that pid() is the daemon's. An
    // empty list starts the daemon itself (the default).
    void setWrapper(const QStringList &command);
    // Starts "lirn-ukey-driver-vevovo" (PATH lookup, with the daemon's PATH;
    // standard input from /dev/null, standard output and error each to a file of
    // its own). With waitForName, waits until this very process owns
    // "com.lirn.ukeyvevovodriver", up to timeoutMs; a second instance, which never
    // gets the name, is started with waitForName = false. Returns false, with the
    // reason in error(), if it could not start, died, or timed out (a process
    // that timed out is left running).
    // Every default timeout of the harness is a give-up for something that must
    // happen, long enough for a sanitized build on a loaded machine: it turns a
    // daemon that never does it into a failure, never a slow one.
    bool start(bool waitForName = true, int timeoutMs = 60000);
    QString error() const;
    bool isRunning() const;
    qint64 pid() const;     // of the last start; -1 before
    QByteArray out() const; // all standard output so far (read from the file)
    QByteArray err() const; // all standard error so far (qDebug output lands here)
    QByteArray takeOut();   // standard output written since the last takeOut()
    QByteArray takeErr();   // standard error written since the last takeErr()
    // The processes that made its token calls: the token library's helpers it
    // started so far, by the "token library PATH runs in process PID" lines.
    QStringList libraryPids() const;
    bool waitForErr(const QByteArray &needle, int timeoutMs = 30000); // polls err()
    // Sends signal, then reaps (SIGKILL after 5 s if the process is still there)
    // and waits until the bus has dropped the process's name; no-op if not running.
    void kill(int signal = SIGKILL);
    // How the process ended ("lirn-ukey-driver-vevovo exited with status 1"),
    // once isRunning() has said false.
    QString describeExit() const;

private:
    bool spawn(const QString &program);
    bool waitUntilNameOwned(int timeoutMs);
    bool reapWithin(int timeoutMs) const;

    QMap<QString, QString> extraEnv_;
    QStringList pathPrefix_;
    QStringList wrapper_;
    std::unique_ptr<QTemporaryDir> outputDir_;
    QString error_;
    pid_t pid_ = -1;
    mutable bool reaped_ = true;
    mutable int waitStatus_ = 0;
    int outTaken_ = 0;
    int errTaken_ = 0;
};

class SignalRecorder;

// A client of the daemon on the sandbox's system bus.
class Client
{
public:
    Client(); // connects (own named connection), subscribes to all
              // signals of interface com.lirn.UkeyvevovoIndentifyDriver
              // at /com/lirn/ukeyvevovodriver
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    struct Signal {
        QString name;
        QVariantList args;
    };
    // Calls method on service com.lirn.ukeyvevovodriver, path /com/lirn/ukeyvevovodriver,
    // interface com.lirn.UkeyvevovoIndentifyDriver, blocking with timeoutMs. When it returns,
    // every signal the daemon emitted before its reply has been recorded.
    QDBusMessage call(const QString &method, const QVariantList &args = {}, int timeoutMs = 60000);
    QList<Signal> takeSignals(); // recorded signals in arrival order, then clears
    QString introspect();        // org.freedesktop.DBus.Introspectable at the path
    bool nameHasOwner();

private:
    void drainSignals();

    QString connectionName_;
    QDBusConnection connection_;
    std::unique_ptr<SignalRecorder> recorder_;
};

} // namespace ukeytest

#endif // UKEYTEST_H
