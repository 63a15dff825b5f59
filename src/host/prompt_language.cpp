// Reading LANG and LANGUAGE from the default locale file and deciding the prompts' language, with the reason.
#include "host/prompt_language.h"

#include <QFileInfo>
#include <QSettings>

namespace {
// Matched as a case-sensitive substring, so a value such as "en_US.UTF-8" counts as English.
const QString kEnglishTag = QStringLiteral("en_US");

// Quotes the value in the reason, so an empty or missing value shows as LANG="".
QString setting(const QString &key, const QString &value)
{
    return key + QStringLiteral("=\"") + value + QLatin1Char('"');
}
} // namespace

PromptLanguage promptLanguage(const QString &localeFile)
{
    const QFileInfo file(localeFile);
    if (!file.exists())
        return {true, localeFile + QStringLiteral(" does not exist")};
    // Existence is checked first, so the reason tells a missing path apart from one that is there
    // but is not a regular file.
    if (!file.isFile())
        return {true, localeFile + QStringLiteral(" is not a regular file")};
    QString lang;
    QString language;
    {
        QSettings settings(localeFile, QSettings::IniFormat);
        // A key that is absent reads as an empty string, which never contains the tag.
        lang = settings.value(QStringLiteral("LANG")).toString();
        language = settings.value(QStringLiteral("LANGUAGE")).toString();
    }
    // LANG is tested before LANGUAGE, so when both hold the tag the reason names LANG.
    if (lang.contains(kEnglishTag))
        return {false, setting(QStringLiteral("LANG"), lang) + QStringLiteral(" contains en_US")};
    if (language.contains(kEnglishTag))
        return {false, setting(QStringLiteral("LANGUAGE"), language) + QStringLiteral(" contains en_US")};
    return {true, QStringLiteral("neither ") + setting(QStringLiteral("LANG"), lang) + QStringLiteral(" nor ")
                      + setting(QStringLiteral("LANGUAGE"), language) + QStringLiteral(" in ") + localeFile
                      + QStringLiteral(" contains en_US")};
}
