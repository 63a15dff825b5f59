// The language of ukeyctl's texts for a person: Simplified Chinese or
// English, chosen from the locale as gettext chooses, and the catalog
// (translations/ukeyctl_zh_CN.ts, compiled by lrelease) that carries it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTranslator>

class QCoreApplication;

namespace ukeyctl {

// The locale variables that choose the language, as the environment has them.
struct LocaleVariables {
    QByteArray language;   // LANGUAGE: a colon list of languages by preference
    QByteArray lcAll;      // LC_ALL
    QByteArray lcMessages; // LC_MESSAGES
    QByteArray lang;       // LANG
};
LocaleVariables localeVariablesOfProcess();

// "zh_CN" for Simplified Chinese, "" for English. As gettext: the locale is
// LC_ALL, else LC_MESSAGES, else LANG; C and POSIX (C.UTF-8 too) are English,
// and LANGUAGE is then ignored; otherwise the first entry of LANGUAGE that is
// Chinese (zh...) or English (en...) decides (we have no catalog of the
// others); without one, the locale does: zh... is Chinese, anything else English.
QString catalogLanguage(const LocaleVariables &variables);

// The catalogs beside the program: installed ones in the package's data
// directory, the build tree's at the same place relative to bin/.
QString catalogDirectory();

// ukeyctl's texts in the language the locale asks for, for as long as this
// object lives (one, in main).
class Translation
{
public:
    Translation() = default;
    ~Translation();
    Translation(const Translation &) = delete;
    Translation &operator=(const Translation &) = delete;

    // Installs the catalog of the locale's language, if it is not English
    // (without its catalog, as with gettext, the texts stay English). The
    // texts are printed in UTF-8 even where the locale is not generated on
    // the host (glibc's codeset is then ASCII): Qt takes UTF-8 there.
    void install(QCoreApplication &app);

    // From now on every text is English and system messages (strerror) are
    // C's: for output that programs read.
    void useEnglish();

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace ukeyctl
