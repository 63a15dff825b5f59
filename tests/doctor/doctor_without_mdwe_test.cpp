// ukeyctl doctor where the kernel lacks PR_SET_MDWE (before 6.3): its
// test-load then refuses writable executable memory with a system call
// filter of its own, as systemd does for the unit there. A library that the
// unit refuses is refused in the test-load too, in the loader's own words;
// one that the unit loads is loaded.
#include "ukeyctl_fixture.h"

namespace {

struct LibraryRow {
    const char *name;
    const char *library; // in the build's lib/
    const char *verdict;
    QString detail; // part of the token library check's detail
};

void PrintTo(const LibraryRow &row, std::ostream *os)
{
    *os << row.name;
}

const LibraryRow kLibraries[] = {
    {"loads_as_the_unit_loads_it", "libskfsim.so", "ok",
     "loaded as the unit's helper loads it (user lirn-ukey-skf, no writable executable memory, no capabilities)"},
    {"needs_what_needs_an_executable_stack", "libdoctor_execstack_wrapper.so", "problem",
     "(the loader says: libdoctor_execstack.so: cannot enable executable stack"},
#ifdef TEXT_RELOCATIONS_FIXTURE
    {"has_text_relocations", "libdoctor_textrel.so", "problem", "(the loader says: " + ukeytest::kLibraryPath},
#endif
};

class DoctorWithoutMdwe : public UkeyctlTest, public ::testing::WithParamInterface<LibraryRow>
{
};

// The stand-in kernel itself: PR_SET_MDWE is refused, so unit_like, which
// needs it, gives up.
TEST_F(DoctorWithoutMdwe, RefusesPrSetMdwe)
{
    const ukeytest::Result r = ukeytest::run(WITHOUT_MDWE, {UNIT_LIKE, "/bin/true"});
    EXPECT_EQ(r.exitCode, 125) << describe(r);
    EXPECT_TRUE(r.err.contains("PR_SET_MDWE: Invalid argument")) << describe(r);
}

TEST_P(DoctorWithoutMdwe, TestLoadsTheLibraryAsTheUnitLoadsIt)
{
    const LibraryRow &row = GetParam();
    createToken();
    ukeytest::installTokenLibrary(ukeytest::libPath(QLatin1String(row.library)));
    const ukeytest::Result r = ukeytest::run(WITHOUT_MDWE, {"ukeyctl", "doctor", "--json"}, {}, 60000);
    const QJsonObject check = doctorChecks(r.out).value("token library");
    ASSERT_FALSE(check.isEmpty()) << describe(r);
    EXPECT_EQ(check.value("verdict").toString(), QLatin1String(row.verdict)) << check.value("detail").toString();
    EXPECT_TRUE(check.value("detail").toString().contains(row.detail))
        << check.value("detail").toString() << "\nlacks\n"
        << row.detail;
}

INSTANTIATE_TEST_SUITE_P(Libraries, DoctorWithoutMdwe, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<LibraryRow> &info) { return std::string(info.param.name); });

} // namespace
