// ukeyctl's texts for a person are written in English and translated through
// the catalog of the locale's language (translations/ukeyctl_zh_CN.ts, Qt
// Linguist's format). A text is marked where it is written, with tr() of the
// class of its subject below:
//
//     DoctorText::tr("%1 is masked").arg(unit)
//
// lupdate collects every such call into the catalog, and the catalog check
// (ctest -R ukeyctl_catalog) fails while one has no translation. A text kept
// in a table is marked QT_TRANSLATE_NOOP("doctor", "...") and translated
// where it is printed (DoctorText::tr(text)). Arguments go in with one
// .arg(a, b, ...) of QStrings, which puts them all in at once: a quoted text
// (a journal line, the loader's words) may itself hold "%1". Technical names
// (unit names, paths, commands, entry points) stay in the English text as
// arguments or as they are, so that the translation keeps them.
//
// What programs read stays English: doctor --json is made without the
// catalog, and the daemon's own lines and bus texts are quoted as they are.
#pragma once

#include <QCoreApplication>

namespace ukeyctl {

// The command line, the help and the usage errors.
struct UsageText {
    Q_DECLARE_TR_FUNCTIONS(usage)
};

// What status, list, delete and reset report.
struct CommandText {
    Q_DECLARE_TR_FUNCTIONS(commands)
};

// Enrolment and verification: the password prompts and their outcomes.
struct DialogueText {
    Q_DECLARE_TR_FUNCTIONS(dialogue)
};

// Reaching the daemon on the system bus.
struct ClientText {
    Q_DECLARE_TR_FUNCTIONS(client)
};

// ukeyctl doctor: the checks' findings and fixes.
struct DoctorText {
    Q_DECLARE_TR_FUNCTIONS(doctor)
};

// ukeyctl grant-device, its help and usage errors, and doctor's list of the
// USB devices it could grant.
struct GrantText {
    Q_DECLARE_TR_FUNCTIONS(grant_device)
};

// The names of doctor's checks.
struct CheckName {
    Q_DECLARE_TR_FUNCTIONS(check)
};

} // namespace ukeyctl
