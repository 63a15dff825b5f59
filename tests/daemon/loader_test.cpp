// Choosing and loading the vendor token library.
#include "skf/skf_api.h"
#include "ukeytest.h"

#include <gtest/gtest.h>

#include <string.h>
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
    // The buffer is filled with non-zero bytes, so EXPECT_STREQ only passes if selectLibraryPath
    // writes its own terminating NUL. The sw_64 row, which expects an empty string, passes only
    // when that terminator lands in the first byte.
    char exePath[kLibraryPathSize];
    memset(exePath, 'x', sizeof exePath);
    selectLibraryPath(GetParam().arch, exePath);
    EXPECT_STREQ(exePath, GetParam().path);
}

const char kX64[] = "/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so";
const char kArm64[] = "/usr/lib/aarch64-linux-gnu/libSKFAPI-arm64.so";
const char kMips[] = "/usr/lib/mips64el-linux-gnuabi64/libSKFAPI-mips64l.so";
const char kLoong[] = "/usr/lib/loongarch64-linux-gnu/libSKFAPI-loongarch.so";

// Matching is exact and case-sensitive. "aarch64_be" still gets the arm64 path, but a truncated
// name such as "aarch6", "mips" or "sw_6" does not. "mips64" and "mips64el" share one library, and
// sw_64 gets an empty path. Every other string, including "AARCH64" and the empty string, falls
// back to the x86_64 path.
INSTANTIATE_TEST_SUITE_P(Table, LibraryPathTest,
                         ::testing::Values(PathRow{"aarch64", kArm64}, PathRow{"aarch64_be", kArm64},
                                           PathRow{"aarch6", kX64}, PathRow{"mips64", kMips},
                                           PathRow{"mips64el", kMips}, PathRow{"mips", kX64}, PathRow{"sw_64", ""},
                                           PathRow{"sw_6", kX64}, PathRow{"loongarch64", kLoong},
                                           PathRow{"loongarch", kX64}, PathRow{"x86_64", kX64},
                                           PathRow{"riscv64", kX64}, PathRow{"AARCH64", kX64}, PathRow{"", kX64}));

TEST(LibraryPathLog, ArchitectureIsLoggedBeforeAnyTest)
{
    // The sandbox is reset first, so the single expected line can only come from this call.
    ukeytest::resetSandbox();
    char exePath[kLibraryPathSize] = {};
    // The architecture carries printf directives. The expected line repeats them verbatim between
    // the dashes, so the test fails if they are ever expanded.
    selectLibraryPath("sparc64 %s %n", exePath);
    const QStringList logged = ukeytest::syslogLines();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().endsWith(
        QStringLiteral("lirn-ukey-driver-vevovo   DbusService   get arch  : --sparc64 %s %n--")))
        << logged.first().toStdString();
}

// Expands SKF_ENTRY_POINTS once per name and adds one for each SkfApi member that is non-null. A
// full load is expected to reach 73, and a load that gives up returns 0.
int resolvedEntries()
{
    int count = 0;
#define SKF_COUNT(name) count += SkfApi.name != nullptr;
    SKF_ENTRY_POINTS(SKF_COUNT)
#undef SKF_COUNT
    return count;
}

// Where the sandbox put the library: the path for this machine's architecture.
const std::string kLibrary = ukeytest::kLibraryPath.toStdString();

// A death test's pattern matching text literally.
std::string literally(const std::string &text)
{
    // Backslash-escapes each regular-expression metacharacter, so a path such as "lib.so" becomes
    // "lib\.so" and matches only itself in a death test's pattern.
    std::string pattern;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Separates names with ", " and puts none before the first. For example, {"A","B"} gives "A, B",
// and an empty vector gives "".
std::string joined(const std::vector<std::string> &names)
{
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

#define SKF_NAME(name) #name,
// Lists the names in SKF_ENTRY_POINTS order. That order is the one the loader's helper is expected
// to report when every entry point is missing.
const std::vector<std::string> kAllEntryPoints = {SKF_ENTRY_POINTS(SKF_NAME)};
#undef SKF_NAME

// Each load runs in a child of its own: a process loads the library once,
// for this machine's architecture, from where the sandbox put it.
TEST(LoadSKFDeathTest, LibraryWithAllEntryPointsLoads)
{
    ukeytest::resetSandbox();
    const QByteArray arch = ukeytest::machineArch();
    // LoadSKF runs in a forked child, so SkfApi in the parent stays untouched between tests. The
    // empty pattern accepts any standard error output.
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(loaded && resolvedEntries() == 73 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Looks the entry up by its string name. A name not in SKF_ENTRY_POINTS yields false.
bool resolved(const char *name)
{
#define SKF_FIND(entry) \
    if (strcmp(name, #entry) == 0) \
        return SkfApi.entry != nullptr;
    SKF_ENTRY_POINTS(SKF_FIND)
#undef SKF_FIND
    return false;
}

// One library with gaps, what LoadSKF must leave behind, and the exact diagnostics it must print.
struct GapRow {
    const char *name;
    const char *library; // in the build's lib/
    int resolved;        // entries set afterwards
    const char *unset;   // one of the entries left null
    std::string lines;   // on standard error
};

// Prints only the row's name, so gtest reports the row rather than dumping the struct's bytes.
void PrintTo(const GapRow &row, std::ostream *os)
{
    *os << row.name;
}

class LoadSKFGapDeathTest : public ::testing::TestWithParam<GapRow>
{
};

// Every name is looked up, whatever is missing before it. A library that
// lacks an entry point the driver calls leaves nothing set.
TEST_P(LoadSKFGapDeathTest, MissingEntryPointsAreNamedInListOrder)
{
    const GapRow &row = GetParam();
    ukeytest::resetSandbox();
    // Replaces the sandbox's library with one from the build, at the same path LoadSKF picks for
    // this architecture.
    ukeytest::installTokenLibrary(ukeytest::libPath(QString::fromLatin1(row.library)));
    const QByteArray arch = ukeytest::machineArch();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(!loaded && resolvedEntries() == row.resolved && !resolved(row.unset) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), literally(row.lines));
}

// These are the entry points the driver calls, in the order the "is not used" line names them.
const std::string kCalled =
    "SKF_EnumDev, SKF_ConnectDev, SKF_GetDevInfo, SKF_EnumApplication, SKF_OpenApplication, SKF_VerifyPIN, "
    "SKF_CloseApplication, SKF_DisConnectDev, SKF_CloseHandle, SKF_EncryptInit, SKF_Encrypt, SKF_SetSymmKey, "
    "SKF_CreateApplication, SKF_GenRandom, SKF_DevAuth, SKF_DeleteApplication";

// The first two rows lack one uncalled entry, so 72 stay set and only the helper's line appears.
// Lacking SKF_DevAuth, which the driver calls, clears everything, so SKF_EnumDev is null, and a
// second line names it. LackingAll lists every name and then every called one.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadSKFGapDeathTest,
    ::testing::Values(
        GapRow{"LackingTheLast", "libskfpartial.so", 72, "SKF_ExportCertificate",
               "token library " + kLibrary + " lacks entry points: its helper reports: SKF_ExportCertificate\n"},
        GapRow{"LackingOneUncalledInTheMiddle", "libskfgap.so", 72, "SKF_GenerateAgreementDataWithECC",
               "token library " + kLibrary
                   + " lacks entry points: its helper reports: SKF_GenerateAgreementDataWithECC\n"},
        GapRow{"LackingOneCalled", "libskfnodevauth.so", 0, "SKF_EnumDev",
               "token library " + kLibrary + " lacks entry points: its helper reports: SKF_DevAuth\n" + "token library "
                   + kLibrary + " is not used: the driver calls SKF_DevAuth, which it lacks\n"},
        GapRow{"LackingAll", "libskfnone.so", 0, "SKF_EnumDev",
               "token library " + kLibrary + " lacks entry points: its helper reports: " + joined(kAllEntryPoints)
                   + "\n" + "token library " + kLibrary + " is not used: the driver calls " + kCalled
                   + ", which it lacks\n"}),
    [](const ::testing::TestParamInfo<GapRow> &info) { return std::string(info.param.name); });

TEST(LoadSKFDeathTest, MissingLibraryResolvesNothing)
{
    ukeytest::resetSandbox();
    // An empty path installs no library, so dlopen fails and the helper's line carries dlopen's
    // "No such file" text.
    ukeytest::installTokenLibrary(QString());
    const QByteArray arch = ukeytest::machineArch();
    EXPECT_EXIT(
        {
            const bool loaded = LoadSKF(arch.constData());
            exit(!loaded && resolvedEntries() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        literally("token library " + kLibrary + " cannot be loaded: its helper reports: " + kLibrary
                  + ": cannot open shared object file: No such file or directory\n"));
    // The syslog is read in the parent after the child has exited, so the child's dlopen failure
    // must be logged where syslogLines reads.
    EXPECT_TRUE(
        ukeytest::syslogLines().join('\n').endsWith(QStringLiteral("lirn-ukey-driver-vevovo   dlopen   so  faild")));
}

} // namespace
