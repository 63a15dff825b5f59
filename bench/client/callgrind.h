// A server run under valgrind's callgrind, to count the instructions a batch
// of calls costs it (all its threads), with the token library's share apart.
// Instruction counts do not move with the machine's noise as times do.
#pragma once

#include "server.h"

#include <functional>

namespace bench {

struct InstructionCounts {
    double perCall = 0;      // the whole process
    double tokenPerCall = 0; // inside the token library's SKF_ entry points
    double methodPerCall = 0; // inside the server's own methods (its adaptor's
                              // qt_metacall), the token library included
};

class CallgrindServer
{
public:
    CallgrindServer(QDBusConnection bus, QString workDir);
    // Starts `program` under callgrind and waits (long: it runs slowly) for its name.
    void start(const QString &label, const QString &program, const QStringList &arguments = {});
    // Zeroes the counters, makes `calls` calls and reads the counts of just those.
    InstructionCounts measure(int calls, const std::function<void()> &oneCall);
    void stop();

private:
    void control(const QString &option);
    QString waitForDump(int part) const;

    Server server_;
    QString workDir_;
    QString outFile_;
    int dumps_ = 0;
};

} // namespace bench
