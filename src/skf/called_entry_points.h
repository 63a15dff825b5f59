// The entry points of the token library that the driver calls, in the order of
// SKF_ENTRY_POINTS. A library without any one of them cannot serve a dialogue
// to its end, so the driver does not use it at all. SKF() refuses to compile a
// call to an entry point missing here: the list cannot fall behind the code.
#pragma once

// A table laid out by hand, which clang-format would not keep.
// clang-format off
#define SKF_CALLED_ENTRY_POINTS(X)                                                               \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_GetDevInfo) X(SKF_EnumApplication)                    \
    X(SKF_OpenApplication) X(SKF_VerifyPIN) X(SKF_CloseApplication) X(SKF_DisConnectDev)         \
    X(SKF_CloseHandle) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_SetSymmKey)                       \
    X(SKF_CreateApplication) X(SKF_GenRandom) X(SKF_DevAuth) X(SKF_DeleteApplication)
// clang-format on

namespace skf {

// One constant per called entry point, named after it.
namespace called {
#define SKF_CALLED_FLAG(name) constexpr bool name = true;
SKF_CALLED_ENTRY_POINTS(SKF_CALLED_FLAG)
#undef SKF_CALLED_FLAG
} // namespace called

// Whether the driver calls the entry point of this standard name.
bool isCalledEntryPoint(const char *name);

} // namespace skf
