// Choosing and loading the vendor token library.
#include "skf/skf_api.h"
#include "ukeytest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PathRow {
    const char *arch;
    const char *path;
};

class LibraryPathTest : public ::testing::TestWithParam<PathRow>
{
};

TEST_P(LibraryPathTest, ArchitectureSelectsThePath)
{
    char exePath[kLibraryPathSize];
    memset(exePath, 'x', sizeof exePath);
    selectLibraryPath(GetParam().arch, exePath);
    EXPECT_STREQ(exePath, GetParam().path);
}

const char kX64[] = "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so";
const char kArm64[] = "/usr/lib/aarch64-linux-gnu/libSKFAPI-arm64.so";
const char kMips[] = "/usr/lib/mips64el-linux-gnuabi64/libSKFAPI-mips64l.so";
const char kLoong[] = "/usr/lib/loongarch64-linux-gnu/libSKFAPI-loongarch.so";

INSTANTIATE_TEST_SUITE_P(Table, LibraryPathTest,
                         ::testing::Values(PathRow{"aarch64", kArm64}, PathRow{"aarch64_be", kArm64},
                                           PathRow{"aarch6", kX64}, PathRow{"mips64", kMips},
                                           PathRow{"mips64el", kMips}, PathRow{"mips", kX64},
                                           PathRow{"sw_64", ""}, PathRow{"sw_6", kX64},
                                           PathRow{"loongarch64", kLoong}, PathRow{"loongarch", kX64},
                                           PathRow{"x86_64", kX64}, PathRow{"riscv64", kX64},
                                           PathRow{"AARCH64", kX64}, PathRow{"", kX64}));

TEST(LibraryPathLog, ArchitectureIsLoggedBeforeAnyTest)
{
    ukeytest::resetSandbox();
    char exePath[kLibraryPathSize] = {};
    selectLibraryPath("sparc64 %s %n", exePath);
    const QStringList logged = ukeytest::syslogLines();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().endsWith(
        QStringLiteral("lirn-ukey-driver-vevovo   DbusService   get arch  : --sparc64 %s %n--")))
        << logged.first().toStdString();
}

int resolvedEntries()
{
    int count = 0;
#define SKF_COUNT(name) count += SkfApi.name != nullptr;
    SKF_ENTRY_POINTS(SKF_COUNT)
#undef SKF_COUNT
    return count;
}

const std::string kLibrary = "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so";

// A death test's pattern matching text literally.
std::string literally(const std::string &text)
{
    std::string pattern;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

#define SKF_NAME(name) #name,
const std::vector<std::string> kAllEntryPoints = {SKF_ENTRY_POINTS(SKF_NAME)};
#undef SKF_NAME

// Each load runs in a child of its own: a process loads the library once.
TEST(LoadSKFDeathTest, LibraryWithAllEntryPointsLoads)
{
    ukeytest::resetSandbox();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(loaded && resolvedEntries() == 73 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// SKF_ExportCertificate is never called: the library serves with the rest.
TEST(LoadSKFDeathTest, LibraryLackingTheLastEntryPointLeavesTheFirst72)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfpartial.so")));
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(!loaded && resolvedEntries() == 72 && SkfApi.SKF_DeleteContainer && !SkfApi.SKF_ExportCertificate
                     ? 0
                     : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " lacks entry points: SKF_ExportCertificate\n"));
}

// Names after a missing one are looked up all the same.
TEST(LoadSKFDeathTest, LibraryWithAGapInTheMiddleHasEveryOtherEntryPoint)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfgap.so")));
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(!loaded && resolvedEntries() == 72 && !SkfApi.SKF_GenerateAgreementDataWithECC
                         && SkfApi.SKF_GenerateAgreementDataAndKeyWithECC && SkfApi.SKF_DeleteApplication
                     ? 0
                     : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " lacks entry points: SKF_GenerateAgreementDataWithECC\n"));
}

TEST(LoadSKFDeathTest, LibraryLackingAnEntryPointTheDriverCallsIsNotUsed)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfnodevauth.so")));
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(!loaded && resolvedEntries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " lacks entry points: SKF_DevAuth\n" + "token library " + kLibrary
                  + " is not used: the driver calls SKF_DevAuth, which it lacks\n"));
}

// Every missing name, in the order of the standard's list; of those the
// driver calls, the same order.
TEST(LoadSKFDeathTest, LibraryWithoutAnyEntryPointNamesThemAllInListOrder)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfnone.so")));
    const std::string called =
        "SKF_EnumDev, SKF_ConnectDev, SKF_GetDevInfo, SKF_EnumApplication, SKF_OpenApplication, SKF_VerifyPIN, "
        "SKF_CloseApplication, SKF_DisConnectDev, SKF_CloseHandle, SKF_EncryptInit, SKF_Encrypt, SKF_SetSymmKey, "
        "SKF_CreateApplication, SKF_GenRandom, SKF_DevAuth, SKF_DeleteApplication";
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(!loaded && resolvedEntries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " lacks entry points: " + joined(kAllEntryPoints) + "\n"
                  + "token library " + kLibrary + " is not used: the driver calls " + called + ", which it lacks\n"));
}

TEST(LoadSKFDeathTest, MissingLibraryResolvesNothing)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(QString());
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF("x86_64");
            exit(!loaded && resolvedEntries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " cannot be loaded: " + kLibrary
                  + ": cannot open shared object file: No such file or directory\n"));
    EXPECT_TRUE(ukeytest::syslogLines().join('\n').endsWith(
        QStringLiteral("lirn-ukey-driver-vevovo   dlopen   so  faild")));
}

} // namespace
