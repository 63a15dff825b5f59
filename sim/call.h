// One entry-point call: its journal line and the fault rules that apply to it.
#ifndef SKFSIM_CALL_H
#define SKFSIM_CALL_H

#include "journal.h"

#include "skf.h"

#include <functional>

namespace skfsim {

class Call
{
public:
    explicit Call(const char *entry) : entry_(entry), line_(entry) {}

    JournalLine::Fields &in() { return line_.in(); }
    JournalLine::Fields &out() { return line_.out(); }

    // Runs work() unless a fault rule fires for this call: a failing rule
    // returns its code without running work(), a holding rule waits until it
    // is cleared and then runs work(), a crashing rule kills the process by
    // SIGSEGV. The journal line is written unless the process crashed.
    ULONG run(const std::function<ULONG()> &work);

private:
    const char *entry_;
    JournalLine line_;
};

} // namespace skfsim

#endif
