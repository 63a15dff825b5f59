// The token library's layout as the daemon's helper measured it, and the
// layouts it refused, from the journal since the daemon last started (the
// lines of src/skf/library_layout.cpp and src/skf/helper_failures.cpp, their
// words in src/skf/loader_lines.h).
#pragma once

#include "host_facts.h"

#include <QString>
#include <QStringList>

namespace ukeyctl {

struct LayoutJournal {
    // The last layout line: how far DEVINFO was written (-1: no line), and
    // the forms of name list met, in the daemon's words.
    int devInfoBytes = -1;
    QStringList listForms;
    // The entry point that wrote 8 bytes where this system's ULONG has 4:
    // the library is built for a 64-bit ULONG. Empty: no such line.
    QString wideUlong;
    // What the natural-alignment line saw ("DevAuthAlgId reads ...; SKF_X
    // failed with N"). Empty: no such line.
    QString alignedDevInfo;
};
LayoutJournal readLayoutJournal(const UnitJournal &journal);

} // namespace ukeyctl
