// The language of the password prompts, decided from the host's default
// locale file: the one rule, applied by the daemon before each prompt and
// shown by `ukeyctl doctor`.
#pragma once

#include <QString>

struct PromptLanguage {
    bool chinese = true;
    QString reason; // why, in a few words, for an administrator
};

// English only when "en_US" occurs (case-sensitively) in the value of LANG or
// of LANGUAGE; every other locale, and a missing or unreadable file, gives
// Chinese. Only a regular file is read: opening a pipe would block until
// someone wrote to it, so anything else reads as unreadable.
PromptLanguage promptLanguage(const QString &localeFile);
