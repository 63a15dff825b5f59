// The quirks of vendors' libraries, each switched on with `skfsim quirk`:
// what the library then writes, byte for byte, into buffers that hold a
// sentinel everywhere else.
#include "sim_test_support.h"

#include <cstring>

namespace simtest {
namespace {

// Each buffer is filled with this before the call, so bytes the library left alone can be told
// from bytes it wrote; a written byte equal to it at the very end would count as unwritten.
constexpr unsigned char kSentinel = 0xAA;

// How far a buffer was written: the offset after the last byte that is not
// the sentinel.
size_t extent(const std::vector<unsigned char> &buffer)
{
    // Scans back from the end while bytes are still the sentinel: a buffer whose first six bytes
    // were written as "t1\0t2\0" gives 6, and an untouched one gives 0.
    size_t end = buffer.size();
    while (end > 0 && buffer[end - 1] == kSentinel)
        --end;
    return end;
}

uint32_t u32At(const std::vector<unsigned char> &buffer, size_t offset)
{
    // Copies instead of casting, so an offset that is not a multiple of four, such as 210, is read
    // without an unaligned access; the value is in host byte order, and offset plus four must lie
    // within the buffer.
    uint32_t value = 0;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

using QuirkTest = SimTest;

// Listing starts empty. Switching ulong64 on twice lists it once, and stale-first-name comes first
// though it was switched on later. Switching off a quirk that was never on still succeeds, and the
// state file keeps only what is on, between its header line and end.
TEST_F(QuirkTest, ToolSwitchesQuirksOnAndOffAndListsThem)
{
    EXPECT_EQ(tool({"quirks"}).out, "");
    toolOk({"quirk", "ulong64", "on"});
    toolOk({"quirk", "stale-first-name", "on"});
    toolOk({"quirk", "ulong64", "on"});
    EXPECT_EQ(tool({"quirks"}).out, "stale-first-name\nulong64\n");
    toolOk({"quirk", "ulong64", "off"});
    toolOk({"quirk", "size-zero-when-empty", "off"});
    EXPECT_EQ(tool({"quirks"}).out, "stale-first-name\n");
    EXPECT_EQ(readTextFile(dir_ + "/quirks"), "skfsim-quirks 1\nquirk stale-first-name\nend\n");
}

struct DevInfoCase {
    const char *quirk;
    size_t written;      // bytes of the record
    size_t devAuthAlgId; // its offset
    size_t ulongSize;
};

class DevInfoLayoutTest : public SimTest, public ::testing::WithParamInterface<DevInfoCase>
{
};

TEST_P(DevInfoLayoutTest, RecordHasTheVendorsLayout)
{
    const DevInfoCase &c = GetParam();
    createToken("tok", {"--label", "Layout"});
    if (*c.quirk)
        toolOk({"quirk", c.quirk, "on"});
    DEVHANDLE hDev = connect("tok");
    // 1024 bytes is well past the largest expected extent of 414, so a record written too long
    // shows as a larger extent.
    std::vector<unsigned char> buffer(1024, kSentinel);
    ASSERT_EQ(SKF_GetDevInfo(hDev, reinterpret_cast<DEVINFO *>(buffer.data())), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(extent(buffer), c.written);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()) + 130), "Layout");
    EXPECT_EQ(u32At(buffer, c.devAuthAlgId), static_cast<uint32_t>(SGD_SM4_ECB));
    // On a little-endian host the low half of an 8-byte ULONG comes first, so the four bytes after
    // it must be zero.
    if (c.ulongSize == 8) {
        EXPECT_EQ(u32At(buffer, c.devAuthAlgId + 4), 0u) << "the upper half of a 64-bit ULONG";
    }
    SKF_DisConnectDev(hDev);
}

// With ulong64 the checked field moves from 210 to 222, that is 198 plus three 8-byte ULONGs
// instead of three 4-byte ones, and the record grows from 294 to 326 bytes.
INSTANTIATE_TEST_SUITE_P(Quirks, DevInfoLayoutTest,
                         ::testing::Values(DevInfoCase{"", 294, 210, 4},
                                           DevInfoCase{"extended-devinfo-414", 414, 210, 4},
                                           DevInfoCase{"aligned-devinfo-296", 296, 212, 4},
                                           DevInfoCase{"short-devinfo-286", 286, 210, 4},
                                           DevInfoCase{"ulong64", 326, 198 + 3 * 8, 8}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "extended-devinfo-414" becomes extended_devinfo_414 and the empty
                             // quirk becomes standard.
                             std::string name = *info.param.quirk ? info.param.quirk : "standard";
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

// offered is *pulSize going in and size is what it holds coming out; written is the buffer up to
// its extent, kept with its embedded NULs.
struct ListCase {
    const char *name;
    const char *quirk;
    std::vector<std::string> tokens; // plugged
    ULONG offered;
    ULONG rc;
    std::string written; // what the buffer holds before the sentinel
    ULONG size;          // *pulSize afterwards
};

class NameListQuirkTest : public SimTest, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(NameListQuirkTest, ListHasTheVendorsForm)
{
    const ListCase &c = GetParam();
    for (const std::string &token : c.tokens)
        createToken(token);
    toolOk({"quirk", c.quirk, "on"});
    std::vector<unsigned char> buffer(256, kSentinel);
    ULONG size = c.offered;
    EXPECT_EQ(SKF_EnumDev(TRUE, reinterpret_cast<LPSTR>(buffer.data()), &size), c.rc);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buffer.data()), extent(buffer)), c.written);
    EXPECT_EQ(size, c.size);
}

// The standard list is each name with its NUL plus one more NUL, as "t1\0\0" with size 4. Without
// the final empty NUL, two names take 6 bytes. size-without-last-nul writes 4 bytes but reports 3.
// With list-refused-with-indatalen, an offer of 6 is refused, nothing is written and the size
// reads back as 6. stale-first-name puts ".stale-reader" first; its 14 bytes plus "t1\0" plus the
// final NUL make 18.
INSTANTIATE_TEST_SUITE_P(
    Quirks, NameListQuirkTest,
    ::testing::Values(
        ListCase{
            "WithoutFinalEmpty", "list-without-final-empty", {"t1", "t2"}, 64, SAR_OK, std::string("t1\0t2\0", 6), 6},
        ListCase{"WithoutFinalEmptyEmpty", "list-without-final-empty", {}, 64, SAR_OK, "", 0},
        ListCase{"SizeWithoutLastNul", "size-without-last-nul", {"t1"}, 64, SAR_OK, std::string("t1\0\0", 4), 3},
        // It asks for one byte less than it writes.
        ListCase{
            "SizeWithoutLastNulExactOffer", "size-without-last-nul", {"t1"}, 3, SAR_OK, std::string("t1\0\0", 4), 3},
        ListCase{"SizeZeroWhenEmpty", "size-zero-when-empty", {}, 64, SAR_OK, "", 0},
        ListCase{"SizeZeroWhenEmptyNotEmpty", "size-zero-when-empty", {"t1"}, 64, SAR_OK, std::string("t1\0\0", 4), 4},
        ListCase{"RefusedWithInDataLen", "list-refused-with-indatalen", {"t1", "t2"}, 6, SAR_INDATALENERR, "", 6},
        ListCase{
            "StaleFirstName", "stale-first-name", {"t1"}, 64, SAR_OK, std::string(".stale-reader\0t1\0\0", 18), 18},
        ListCase{"StaleFirstNameAlone", "stale-first-name", {}, 64, SAR_OK, std::string(".stale-reader\0\0", 15), 15}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuirkTest, StaleFirstNameCannotBeConnected)
{
    toolOk({"quirk", "stale-first-name", "on"});
    DEVHANDLE hDev = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<LPSTR>(".stale-reader"), &hDev), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    EXPECT_EQ(hDev, nullptr);
}

// Every ULONG written through a pointer takes 8 bytes; sizes handed in are
// read as 8 bytes too.
TEST_F(QuirkTest, Ulong64WritesEightBytesThroughEveryUlongPointer)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), static_cast<ULONG>(SAR_OK));
    HAPPLICATION app = createApp(hDev, "app", "admin-pin", "user-pin", 5);
    // Switched on only after connecting, authenticating and creating the application, so only the
    // calls below see 8-byte ULONGs.
    toolOk({"quirk", "ulong64", "on"});

    uint64_t size = 64; // the upper half zero: a size of 64
    std::vector<char> list(64, 0);
    EXPECT_EQ(SKF_EnumDev(TRUE, list.data(), reinterpret_cast<ULONG *>(&size)), static_cast<ULONG>(SAR_OK));
    // 5 is "tok", its NUL, and the closing NUL of the list.
    EXPECT_EQ(size, 5u);
    // A four-byte write would leave the pattern in the upper half, and the value would not equal
    // 5.
    uint64_t guarded = 0xA5A5A5A5'00000040ULL; // 64, and a pattern above
    EXPECT_EQ(SKF_EnumApplication(hDev, list.data(), reinterpret_cast<ULONG *>(&guarded)), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(guarded, 5u) << "the pattern above the size is overwritten";
    // All ones, so a write of only the low four bytes would leave the upper half set and fail the
    // check.
    uint64_t retries = ~0ULL;
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<LPSTR>("wrong-pin"), reinterpret_cast<ULONG *>(&retries)),
              static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 4u);
    SKF_CloseApplication(app);
    SKF_DisConnectDev(hDev);
}

} // namespace
} // namespace simtest
