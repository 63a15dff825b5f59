// The two name lists (tokens, applications): size queries, small buffers, order.
#include "sim_test_support.h"

#include <cstring>
#include <functional>

namespace simtest {
namespace {

// Every test buffer is filled with this byte before the call, so any byte that differs afterwards
// shows where the list was written.
constexpr unsigned char kSentinel = 0xAA;

// One list under test: how to fill the simulator, which call reads the list back, and the exact
// bytes the call must return.
struct NameListCase {
    const char *name;
    // Fills the token directory so that the list holds expected.
    std::function<void(SimTest &, DEVHANDLE &)> setUp;
    // One signature for both SKF_EnumDev and SKF_EnumApplication. The token enumerators ignore the
    // handle, and the application enumerator ignores nothing.
    std::function<ULONG(DEVHANDLE, LPSTR, ULONG *)> list;
    std::string expected; // the whole list, final NUL included
};

class NameListTest : public SimTest, public ::testing::WithParamInterface<NameListCase>
{
protected:
    // The base setup has to run before the case's setUp, which creates tokens through it and, for
    // application lists, stores the connection in hDev_.
    void SetUp() override
    {
        SimTest::SetUp();
        GetParam().setUp(*this, hDev_);
    }

    ULONG list(LPSTR buffer, ULONG *size) { return GetParam().list(hDev_, buffer, size); }

    DEVHANDLE hDev_ = nullptr;
};

TEST_P(NameListTest, NullBufferAsksForTheSize)
{
    // The starting value 3 matters only in that it must be replaced by the full length, for
    // example 13 for PresentTokens.
    ULONG size = 3;
    EXPECT_EQ(list(nullptr, &size), SAR_OK);
    EXPECT_EQ(size, GetParam().expected.size());
}

TEST_P(NameListTest, ExactBufferGetsTheListAndNothingMore)
{
    const std::string &expected = GetParam().expected;
    // Eight sentinel bytes past the list catch a write beyond the size that was offered.
    std::vector<char> buffer(expected.size() + 8, static_cast<char>(kSentinel));
    ULONG size = static_cast<ULONG>(expected.size());
    ASSERT_EQ(list(buffer.data(), &size), SAR_OK);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    for (size_t i = expected.size(); i < buffer.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), kSentinel) << "byte " << i;
}

TEST_P(NameListTest, SmallBufferGetsTheNeededSizeAndNoByte)
{
    const std::string &expected = GetParam().expected;
    // Both one byte short and zero must give SAR_BUFFER_TOO_SMALL and report the full size. Every
    // byte, the first included, stays untouched, so no partial list is ever written.
    for (ULONG given : {static_cast<ULONG>(expected.size() - 1), 0u}) {
        std::vector<char> buffer(expected.size() + 8, static_cast<char>(kSentinel));
        ULONG size = given;
        EXPECT_EQ(list(buffer.data(), &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
        EXPECT_EQ(size, expected.size());
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), kSentinel) << "byte " << i;
    }
}

TEST_P(NameListTest, NullSizeIsRefused)
{
    char buffer[64];
    EXPECT_EQ(list(buffer, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

ULONG enumPresent(DEVHANDLE, LPSTR buffer, ULONG *size)
{
    return SKF_EnumDev(TRUE, buffer, size);
}

ULONG enumAll(DEVHANDLE, LPSTR buffer, ULONG *size)
{
    return SKF_EnumDev(FALSE, buffer, size);
}

ULONG enumApps(DEVHANDLE hDev, LPSTR buffer, ULONG *size)
{
    return SKF_EnumApplication(hDev, buffer, size);
}

void twoPluggedOneUnplugged(SimTest &test, DEVHANDLE &)
{
    // Created out of order: the list is sorted bytewise.
    test.createToken("tok-b");
    // Because it is unplugged, only enumAll lists it. In bytewise order 'Z' sorts before lowercase
    // 't', which puts it first in AllTokens.
    test.createToken("Zed", {"--unplugged"});
    test.createToken("tok-a");
}

void tokenWithApps(SimTest &test, DEVHANDLE &hDev)
{
    test.createToken("tok");
    hDev = test.connect("tok");
    ASSERT_EQ(test.authenticate(hDev), SAR_OK);
    // These are created as second then first and expected in that order, so applications come back
    // in creation order, not sorted like tokens.
    test.createApp(hDev, "second", "123456", "123456", 3);
    test.createApp(hDev, "first", "123456", "123456", 3);
}

void tokenWithoutApps(SimTest &test, DEVHANDLE &hDev)
{
    // The token is connected without authentication, which the NoApplication case shows is enough
    // to list applications.
    test.createToken("tok");
    hDev = test.connect("tok");
}

// The expected strings are built with explicit lengths because they contain NULs. For example,
// "tok-a\0tok-b\0\0" is 5+1+5+1+1 = 13 bytes, and an empty list is a single NUL of size 1.
INSTANTIATE_TEST_SUITE_P(
    NameLists, NameListTest,
    ::testing::Values(
        NameListCase{"PresentTokens", twoPluggedOneUnplugged, enumPresent, std::string("tok-a\0tok-b\0\0", 13)},
        NameListCase{"AllTokens", twoPluggedOneUnplugged, enumAll, std::string("Zed\0tok-a\0tok-b\0\0", 17)},
        NameListCase{"NoToken", [](SimTest &, DEVHANDLE &) {}, enumPresent, std::string("\0", 1)},
        NameListCase{"Applications", tokenWithApps, enumApps, std::string("second\0first\0\0", 14)},
        NameListCase{"NoApplication", tokenWithoutApps, enumApps, std::string("\0", 1)}),
    [](const auto &info) { return std::string(info.param.name); });

// The daemon's own call: a zeroed 512-byte buffer offered as 64 bytes.
TEST_F(SimTest, EnumDevFillsTheDaemonsBuffer)
{
    createToken("tok1");
    char buffer[512] = {};
    ULONG size = 64;
    ASSERT_EQ(SKF_EnumDev(TRUE, buffer, &size), SAR_OK);
    // All 512 bytes are split, and the zero fill ends the list after "tok1" even though only 64
    // were offered.
    EXPECT_EQ(splitNameList(buffer, sizeof buffer), std::vector<std::string>{"tok1"});

    // Each name here is 19 characters plus a NUL, so 6×20 + 5 for "tok1" + 1 final NUL = 126
    // bytes, more than the 64 offered.
    for (int i = 0; i < 6; ++i)
        createToken("a-long-token-name-" + std::to_string(i));
    std::memset(buffer, 0, sizeof buffer);
    size = 64;
    EXPECT_EQ(SKF_EnumDev(TRUE, buffer, &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_GT(size, 64u);
    // On failure nothing is written, so the zeroed buffer still reads as an empty list.
    EXPECT_EQ(buffer[0], '\0');
}

} // namespace
} // namespace simtest
