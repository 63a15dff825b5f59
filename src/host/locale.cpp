#include "host/driver_utils.h"
#include "host/paths.h"

#include <QFileInfo>
#include <QSettings>

namespace {
const QString kLocaleFile = QLatin1String(paths::kLocaleFile);
const QString kEnglishTag = QStringLiteral("en_US");
}

// English only when "en_US" occurs in LANG or LANGUAGE; every other locale,
// and a missing or unreadable file, gives Chinese. Read afresh at each prompt.
// Only a regular file is read: opening a pipe would block the daemon until
// someone wrote to it, so anything else reads as unreadable.
bool DriverUtils::isChineseLocale()
{
    if (!QFileInfo(kLocaleFile).isFile())
        return true;
    QString lang;
    QString language;
    {
        QSettings settings(kLocaleFile, QSettings::IniFormat);
        lang = settings.value(QStringLiteral("LANG")).toString();
        language = settings.value(QStringLiteral("LANGUAGE")).toString();
    }
    if (lang.contains(kEnglishTag))
        return false;
    if (language.contains(kEnglishTag))
        return false;
    return true;
}
