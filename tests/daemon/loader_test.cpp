// Choosing and loading the vendor token library.
#include "skf/skf_api.h"
#include "ukeytest.h"

#include <gtest/gtest.h>

#include <string>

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

// Each load runs in a child of its own: a process loads the library once,
// for this machine's architecture, from where the sandbox put it.
TEST(LoadSKFDeathTest, LibraryWithAllEntryPointsLoads)
{
    ukeytest::resetSandbox();
    const QByteArray arch = ukeytest::machineArch();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(loaded && resolvedEntries() == 73 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoadSKFDeathTest, LibraryLackingTheLastEntryPointLeavesTheFirst72)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfpartial.so")));
    const QByteArray arch = ukeytest::machineArch();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(!loaded && resolvedEntries() == 72 && SkfApi.SKF_DeleteContainer && !SkfApi.SKF_ExportCertificate
                     ? 0
                     : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoadSKFDeathTest, MissingLibraryResolvesNothing)
{
    ukeytest::resetSandbox();
    ukeytest::installTokenLibrary(QString());
    const QByteArray arch = ukeytest::machineArch();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(!loaded && resolvedEntries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(ukeytest::syslogLines().join('\n').endsWith(
        QStringLiteral("lirn-ukey-driver-vevovo   dlopen   so  faild")));
}

} // namespace
