// The daemon's figures from before its token library moved into a helper
// process, read from the table a run of that daemon wrote (bench/results/
// table.md of that tree), for the targets that compare with it.
#pragma once

#include "report.h"

namespace bench {

// The daemon's start-up CPU time and its memory after start-up and after the
// dialogues (its helper's included, for a table that has one). A table
// without them ends the run.
BeforeChange readBeforeTable(const QString &path);

} // namespace bench
