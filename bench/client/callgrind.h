// A server run under valgrind's callgrind, to count the instructions a batch
// of calls costs it (all its threads) and its token library helper, with the
// token library's share apart. Instruction counts do not move with the
// machine's noise as times do.
#pragma once

#include "server.h"

#include <functional>

namespace bench {

struct InstructionCounts {
    double perCall = 0;       // the server and its helper, all threads of both
    double tokenPerCall = 0;  // inside the token library's SKF_ entry points, in
                              // whichever process they ran
    double methodPerCall = 0; // inside the server's own methods (its adaptor's
                              // qt_metacall), without the token library
    double helperPerCall = 0; // the helper's own: all of it but the token library

    // What the daemon itself costs: everything but the token library.
    double ownPerCall() const { return perCall - tokenPerCall; }
    // The server's bus layer: QtDBus and libdbus around the method.
    double busLayerPerCall() const { return perCall - tokenPerCall - methodPerCall - helperPerCall; }
};

class CallgrindServer
{
public:
    CallgrindServer(QDBusConnection bus, QString workDir);
    // Starts `program` under callgrind, its children too (its helper; not
    // its shell children), and waits (long: it runs slowly) for its name.
    void start(const QString &label, const QString &program, const QStringList &arguments = {});
    // Ends the run unless the server runs its token library helper.
    void requireHelper();
    // Zeroes the counters of the server and its helper, makes `calls` calls
    // and reads the counts of just those.
    InstructionCounts measure(int calls, const std::function<void()> &oneCall);
    void stop();

private:
    void control(const QString &option, qint64 pid);
    QString waitForDump(qint64 pid, int part) const;

    Server server_;
    QString workDir_;
    QString outFile_; // "%p" in it: one file per process
    QString label_;
    qint64 helper_ = 0;
    int dumps_ = 0;
};

} // namespace bench
