// Choosing ukeyctl's language from the locale variables as gettext does, and installing the Chinese catalog.
#include "language.h"

#include <QCoreApplication>

#include <locale.h>
#include <stdlib.h>

namespace ukeyctl {
namespace {

const QString kChinese = QStringLiteral("zh_CN");

// An unset variable comes back empty, so firstSet treats unset and set-but-empty alike.
QByteArray variable(const char *name)
{
    const char *value = getenv(name);
    return value ? QByteArray(value) : QByteArray();
}

// The first of the values that is set and not empty.
QByteArray firstSet(std::initializer_list<QByteArray> values)
{
    for (const QByteArray &value : values) {
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

// C, POSIX and C.UTF-8: the locale without a language.
bool isCLocale(const QByteArray &locale)
{
    // Empty counts as C: with none of LC_ALL, LC_MESSAGES and LANG set, the texts stay English.
    return locale.isEmpty() || locale == "C" || locale == "POSIX" || locale.startsWith("C.");
}

bool isChinese(const QByteArray &language)
{
    return language.startsWith("zh");
}

} // namespace

LocaleVariables localeVariablesOfProcess()
{
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

QString catalogLanguage(const LocaleVariables &variables)
{
    // With LC_ALL unset, LC_MESSAGES "de_DE.UTF-8" and LANG "zh_CN.UTF-8", the locale is
    // de_DE.UTF-8; LANG is never looked at.
    const QByteArray locale = firstSet({variables.lcAll, variables.lcMessages, variables.lang});
    if (isCLocale(locale))
        return QString();
    // An unset LANGUAGE splits into one empty entry that matches neither test. "fr:zh_TW:en" skips
    // fr and gives zh_CN at zh_TW: every zh variant gets the one catalog.
    for (const QByteArray &language : variables.language.split(':')) {
        if (isChinese(language))
            return kChinese;
        if (language.startsWith("en"))
            return QString();
    }
    return isChinese(locale) ? kChinese : QString();
}

QString catalogDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" UKEYCTL_CATALOG_FROM_BIN);
}

Translation::~Translation()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

void Translation::install(QCoreApplication &app)
{
    const QString language = catalogLanguage(localeVariablesOfProcess());
    // installed_ turns true only when the catalog loads and the application takes it; otherwise
    // the texts stay English.
    if (!language.isEmpty() && translator_.load(QStringLiteral("ukeyctl_") + language, catalogDirectory()))
        installed_ = app.installTranslator(&translator_);
}

void Translation::useEnglish()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
    installed_ = false;
    // LC_MESSAGES set to C makes strerror() and other system messages C's, as JSON output needs.
    setlocale(LC_MESSAGES, "C");
}

} // namespace ukeyctl
