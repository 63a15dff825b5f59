/*
 * Loads a token library with dlopen, notes which of the SKF_ENTRY_POINTS names it lacks, and asks
 * it about the tokens. surveyTokens lists the tokens with SKF_EnumDev and, when there is at least
 * one, hands the first to surveyApplications, which connects, lists its applications and
 * disconnects. Each failing call leaves its text and code in the TokenSurvey rather than stopping
 * the caller. The looked-up pointers are called without a null check, so surveyTokens needs a
 * library whose usable() holds.
 */
#include "token_probe.h"

#include "skf/called_entry_points.h"
#include "skf/name_list.h"
#include "skf/skf.h"

#include <QFile>

#include <dlfcn.h>

namespace ukeyctl
{
namespace
{

// One string per SKF_ENTRY_POINTS entry, in that order, which is also the order of missing_.
const char *const kEntryPointNames[] = {
#define SKF_NAME(name) #name,
    SKF_ENTRY_POINTS(SKF_NAME)
#undef SKF_NAME
};

QString codeText(ULONG code)
{
    // Decimal, then eight hex digits: code 10 gives "code 10 (0x0000000a)".
    return QStringLiteral("code %1 (0x%2)").arg(code).arg(code, 8, 16, QLatin1Char('0'));
}

template <typename Function>
Function lookUp(const TokenLibrary &library, const char *name)
{
    return reinterpret_cast<Function>(library.entryPoint(name));
}

// The first token's applications, on a connection of its own that is closed again.
void surveyApplications(const TokenLibrary &library, TokenSurvey &survey)
{
    const auto connect = lookUp<decltype(&SKF_ConnectDev)>(library, "SKF_ConnectDev");
    const auto enumerate = lookUp<decltype(&SKF_EnumApplication)>(library, "SKF_EnumApplication");
    const auto disconnect = lookUp<decltype(&SKF_DisConnectDev)>(library, "SKF_DisConnectDev");
    // A copy, because SKF_ConnectDev takes a non-const char pointer.
    std::string name = survey.tokens.front();
    DEVHANDLE device = nullptr;
    const ULONG connected = connect(&name[0], &device);
    if (connected != SAR_OK || !device) {
        survey.applicationsFailure = QStringLiteral("SKF_ConnectDev failed with ") + codeText(connected);
        return;
    }
    // Zero-filled so the list stays terminated when the library writes less; size goes in as the
    // capacity.
    char names[skf::kNameListSize] = {};
    ULONG size = sizeof names;
    const ULONG listed = enumerate(device, names, &size);
    // Disconnects before checking the result, so the connection is closed whether or not the
    // listing worked.
    disconnect(device);
    if (listed != SAR_OK)
        survey.applicationsFailure = QStringLiteral("SKF_EnumApplication failed with ") + codeText(listed);
    else
        survey.applications = skf::parseNameList(names, sizeof names);
}

}   // namespace

TokenLibrary::TokenLibrary(const QString &path)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not on a
    // later call.
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *error = dlerror();
        // dlerror() can return null; the text then says so.
        loadError_ = QString::fromLocal8Bit(error ? error : "unknown error");
        return;
    }
    for (const char *name : kEntryPointNames) {
        if (!dlsym(handle_, name))
            missing_ << QLatin1String(name);
    }
}

QStringList TokenLibrary::missingCalledEntryPoints() const
{
    QStringList called;
    for (const QString &name : missing_) {
        // Keeps only the missing names that skf::isCalledEntryPoint marks, so usable() ignores the
        // others.
        if (skf::isCalledEntryPoint(name.toLatin1().constData()))
            called << name;
    }
    return called;
}

void *TokenLibrary::entryPoint(const char *name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

TokenSurvey surveyTokens(const TokenLibrary &library)
{
    TokenSurvey survey;
    const auto enumerate = lookUp<decltype(&SKF_EnumDev)>(library, "SKF_EnumDev");
    char names[skf::kNameListSize] = {};
    ULONG size = sizeof names;
    // TRUE asks for the tokens that are present.
    const ULONG listed = enumerate(TRUE, names, &size);
    if (listed != SAR_OK) {
        survey.failure = QStringLiteral("SKF_EnumDev failed with ") + codeText(listed);
        return survey;
    }
    survey.tokens = skf::parseNameList(names, sizeof names);
    // With no token there is nothing to connect to; applicationsListed() stays false.
    if (!survey.tokens.empty())
        surveyApplications(library, survey);
    return survey;
}

}   // namespace ukeyctl
