// The token calls the driver makes for an operation, made from this process
// on the same token library and token, so that the token's share of the
// operation's time can be measured apart from the driver's own.
//
// The calls are those of the driver's code paths; runs with the token
// library's journal on show that both make the same calls in the same order.
#pragma once

#include "skf.h"

#include <QByteArray>
#include <QString>

namespace bench {

// The entry points the replay calls, resolved once from the library.
// A table laid out by hand, which clang-format would not keep.
// clang-format off
#define BENCH_REPLAY_ENTRIES(X)                                                                   \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_DisConnectDev) X(SKF_GetDevInfo) X(SKF_GenRandom)       \
    X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_DevAuth) X(SKF_CloseHandle)          \
    X(SKF_EnumApplication) X(SKF_CreateApplication) X(SKF_DeleteApplication)                       \
    X(SKF_OpenApplication) X(SKF_CloseApplication) X(SKF_VerifyPIN)
// clang-format on

class TokenReplay
{
public:
    explicit TokenReplay(const QString &libraryPath); // a missing library ends the run
    ~TokenReplay();
    TokenReplay(const TokenReplay &) = delete;
    TokenReplay &operator=(const TokenReplay &) = delete;

    // Each makes the token calls of one bus operation or dialogue and says
    // whether the token accepted them all.
    bool getDeviceCount();
    bool getDeviceName();
    // openDevice(0), enroll, enrollWork, releaseDevice.
    bool enrollDialogue(const QString &user, const QString &password);
    // openDevice(0), verify, verifyWork, releaseDevice.
    bool verifyDialogue(const QString &user, const QString &password);
    // Deletes the user's application again (between timed enrolments).
    bool deleteApplication(const QString &user);

private:
    bool enumerateFirstToken(QByteArray &name);
    bool openDevice();
    bool authenticateDevice();
    bool createApplication(const QString &user, const QString &password);
    bool verifyUserPin(const QString &user, const QString &password);
    void releaseDevice();

    struct Api {
#define BENCH_REPLAY_POINTER(name) decltype(&::name) name = nullptr;
        BENCH_REPLAY_ENTRIES(BENCH_REPLAY_POINTER)
#undef BENCH_REPLAY_POINTER
    };

    void *library_ = nullptr;
    Api api_;
    DEVHANDLE hDev_ = nullptr;
};

} // namespace bench
