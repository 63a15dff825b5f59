// The library exports every entry point the daemon resolves; the ones the
// simulated token does not implement say so and change nothing.
#include "sim_test_support.h"

#include <dlfcn.h>

#include <functional>

namespace simtest {
namespace {

// Loads the built library as a client would and looks up every entry-point name that
// SKF_ENTRY_POINTS lists, collecting the names that cannot be found. It also checks that the
// expected number of names was seen, so a list that grows or shrinks fails here too.
TEST(EntryPoints, AllSeventyThreeAreExportedByName)
{
    // RTLD_NOW makes dlopen fail at once if any dependency of the library cannot be resolved.
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so every dlsym below sees
    // only what this handle exports.
    void *library = dlopen(SKFSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    std::vector<std::string> missing;
    size_t count = 0;
// SKF_ENTRY_POINTS applies this macro once per entry point. Each expansion bumps count and
// stringizes the name for the lookup, so count and the missing list come from the same single
// list.
#define SKFSIM_CHECK_EXPORT(name) \
    ++count; \
    if (!dlsym(library, #name)) \
        missing.push_back(#name);
    SKF_ENTRY_POINTS(SKFSIM_CHECK_EXPORT)
#undef SKFSIM_CHECK_EXPORT
    EXPECT_EQ(count, 73u);
    // Google Test streams the message only when the expectation fails, so front() is reached only
    // when at least one name is missing. Only the first missing name is reported.
    EXPECT_TRUE(missing.empty()) << missing.front();
    // The lookup of this internal symbol must find nothing; a non-null result means the library
    // exports more than its entry points.
    EXPECT_EQ(dlsym(library, "_ZN6skfsim8Registry8instanceEv"), nullptr) << "internal symbol exported";
    dlclose(library);
}

// One unsupported entry point: name becomes the test-name suffix, and call invokes the entry point
// with fixed arguments and returns its code.
struct UnsupportedCase {
    const char *name;
    std::function<ULONG()> call;
};

class UnsupportedTest : public SimTest, public ::testing::WithParamInterface<UnsupportedCase>
{
};

// A token is created first, so the snapshot covers real state. Equal snapshots before and after
// the call then show the refusal wrote nothing.
TEST_P(UnsupportedTest, ReturnsNotSupportedAndChangesNothing)
{
    createToken("tok");
    const auto before = snapshot();
    EXPECT_EQ(GetParam().call(), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
    EXPECT_EQ(snapshot(), before);
}

// Turns an entry point and its arguments into a case. #entry gives the case its name, and the
// captureless lambda makes the call. The arguments are all null or zero, so a passing case shows
// that the not-supported answer does not depend on valid arguments.
#define SKFSIM_UNSUPPORTED(entry, ...) \
    UnsupportedCase \
    { \
#entry, [] { return entry(__VA_ARGS__); } \
    }

// The name generator uses each entry point's name as the test name. These names must stay unique
// and be valid identifiers, or instantiation fails.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, UnsupportedTest,
    ::testing::Values(SKFSIM_UNSUPPORTED(SKF_WaitForDevEvent, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_CancelWaitForDevEvent),
                      SKFSIM_UNSUPPORTED(SKF_Transmit, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_CreateFile, nullptr, nullptr, 0, 0, 0),
                      SKFSIM_UNSUPPORTED(SKF_DeleteFile, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_EnumFiles, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GetFileInfo, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ReadFile, nullptr, nullptr, 0, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_WriteFile, nullptr, nullptr, 0, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_CreateContainer, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_DeleteContainer, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_OpenContainer, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_CloseContainer, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_EnumContainer, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GetContainerType, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ImportCertificate, nullptr, 0, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_ExportCertificate, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GenRSAKeyPair, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ImportRSAKeyPair, nullptr, 0, nullptr, 0, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_RSASignData, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_RSAVerify, nullptr, nullptr, nullptr, 0, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_RSAExportSessionKey, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ExtRSAPubKeyOperation, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ExtRSAPriKeyOperation, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GenECCKeyPair, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ImportECCKeyPair, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ECCSignData, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ECCExportSessionKey, nullptr, 0, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ExtECCEncrypt, nullptr, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ExtECCVerify, nullptr, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GenerateAgreementDataWithECC, nullptr, 0, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GenerateAgreementDataAndKeyWithECC, nullptr, 0, nullptr, nullptr, nullptr,
                                         nullptr, 0, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_GenerateKeyWithECC, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ExportPublicKey, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_ImportSessionKey, nullptr, 0, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_EncryptUpdate, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_EncryptFinal, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_DecryptUpdate, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_DecryptFinal, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_DigestInit, nullptr, 0, nullptr, nullptr, 0, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_Digest, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_DigestUpdate, nullptr, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_DigestFinal, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_MacInit, nullptr, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_Mac, nullptr, nullptr, 0, nullptr, nullptr),
                      SKFSIM_UNSUPPORTED(SKF_MacUpdate, nullptr, nullptr, 0),
                      SKFSIM_UNSUPPORTED(SKF_MacFinal, nullptr, nullptr, nullptr)),
    [](const auto &info) { return std::string(info.param.name); });

#undef SKFSIM_UNSUPPORTED

} // namespace
} // namespace simtest
