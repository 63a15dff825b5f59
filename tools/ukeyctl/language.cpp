#include "language.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

namespace ukeyctl {
namespace {

const QString kChinese = QStringLiteral("zh_CN");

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
    return locale.isEmpty() || locale == "C" || locale == "POSIX" || locale.startsWith("C.");
}

bool isChinese(const QByteArray &language)
{
    return language.startsWith("zh");
}

// What a locale name (language[_territory][.codeset][@modifier]) says of
// its codeset.
bool namesUtf8(const QByteArray &locale)
{
    const QString codeset = QString::fromLatin1(locale).section(QLatin1Char('.'), 1).section(QLatin1Char('@'), 0, 0);
    return codeset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
           codeset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0;
}

}  // namespace

LocaleVariables localeVariablesOfProcess()
{
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

QString catalogLanguage(const LocaleVariables &variables)
{
    const QByteArray locale = firstSet({variables.lcAll, variables.lcMessages, variables.lang});
    if (isCLocale(locale))
        return QString();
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
    // Qt encodes output in the locale's codeset; where the locale is not
    // generated, glibc's is ASCII, and every Chinese character would be '?'.
    const QByteArray ctype = firstSet({variable("LC_ALL"), variable("LC_CTYPE"), variable("LANG")});
    if (namesUtf8(ctype) && QByteArray(nl_langinfo(CODESET)) != "UTF-8")
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    const QString language = catalogLanguage(localeVariablesOfProcess());
    if (!language.isEmpty() && translator_.load(QStringLiteral("ukeyctl_") + language, catalogDirectory()))
        installed_ = app.installTranslator(&translator_);
}

void Translation::useEnglish()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
    installed_ = false;
    setlocale(LC_MESSAGES, "C");
}

}  // namespace ukeyctl
