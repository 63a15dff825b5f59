// The token library loaded by ukeyctl itself, and the token as that library
// lists it. Only reads: the calls made are SKF_EnumDev, SKF_ConnectDev,
// SKF_EnumApplication and SKF_DisConnectDev, none of which changes the token.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ukeyctl
{

class TokenLibrary
{
public:
    // Loads the library and looks up every entry point the daemon resolves.
    explicit TokenLibrary(const QString &path);
    // The library stays loaded, as in the daemon: a vendor library may leave
    // threads behind that would run into unloaded code.
    ~TokenLibrary() = default;
    TokenLibrary(const TokenLibrary &) = delete;
    TokenLibrary &operator=(const TokenLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    QString loadError() const { return loadError_; }
    QStringList missingEntryPoints() const { return missing_; }   // in lookup order
    QStringList missingCalledEntryPoints() const;                 // those the daemon calls
    // Loaded, and nothing the daemon calls is missing: the daemon uses it.
    bool usable() const { return loaded() && missingCalledEntryPoints().isEmpty(); }

    void *entryPoint(const char *name) const;

private:
    void *handle_ = nullptr;
    QString loadError_;
    QStringList missing_;
};

// What the library says about the tokens and the first token's applications
// (the daemon always works with the first token).
struct TokenSurvey {
    QString failure;   // why the tokens could not be listed; empty when they were
    std::vector<std::string> tokens;
    QString applicationsFailure;   // why the applications could not be listed
    std::vector<std::string> applications;
    bool applicationsListed() const
    {
        return failure.isEmpty() && !tokens.empty() && applicationsFailure.isEmpty();
    }
};

// Requires a usable library.
TokenSurvey surveyTokens(const TokenLibrary &library);

}   // namespace ukeyctl
