// Token presence: unplugging under a connection, re-plugging, corrupt files,
// and what GetDevInfo reports.
#include "sim_test_support.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace simtest {
namespace {

using PresenceTest = SimTest;

constexpr ULONG kRemoved = SAR_DEVICE_REMOVED;

// The system clock is used rather than steady_clock because the result is compared with
// listed_from_ms reported by the tool.
uint64_t nowMs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The number after "KEY": in a line of the tool's JSON; 0 when it is not there.
uint64_t jsonNumber(const std::string &json, const std::string &key)
{
    // Only the first occurrence is read. stoull stops at the first non-digit, so
    // "\"listed_from_ms\":1234," gives 1234.
    const std::string marker = "\"" + key + "\":";
    const size_t at = json.find(marker);
    return at == std::string::npos ? 0 : std::stoull(json.substr(at + marker.size()));
}

// A token plugged with a delay is absent to the library until the delay is
// over; show --json says from when it is listed.
TEST_F(PresenceTest, DelayedPlugIsListedOnlyOnceTheDelayIsOver)
{
    createToken("tok", {"--unplugged"});
    const uint64_t before = nowMs();
    toolOk({"plug", "tok", "--delay", "400"});
    const uint64_t after = nowMs();
    // The listing time must equal the plug call's time plus 400 ms. The moment of the call is
    // unknown, so before and after bracket it.
    const uint64_t listed = jsonNumber(tool({"show", "tok", "--json"}).out, "listed_from_ms");
    EXPECT_GE(listed, before + 400);
    EXPECT_LE(listed, after + 400);
    char name[] = "tok";
    // Sums up the library's view in one string such as "1 present connects", so that a single
    // comparison checks listing, state and connecting together. A connection that succeeds is
    // closed again at once.
    const auto seen = [&] {
        char list[256] = {};
        ULONG size = sizeof list;
        EXPECT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
        ULONG state = 99;
        EXPECT_EQ(SKF_GetDevState(name, &state), SAR_OK);
        DEVHANDLE hDev = nullptr;
        const bool connected = SKF_ConnectDev(name, &hDev) == SAR_OK;
        if (connected)
            SKF_DisConnectDev(hDev);
        return std::to_string(splitNameList(list, size).size()) + (state == DEV_PRESENT_STATE ? " present" : " absent")
               + (connected ? " connects" : " refuses");
    };
    const std::string early = seen();
    // The early check holds only if all three calls finished before the listing time, so on a slow
    // run it is skipped rather than failed.
    if (nowMs() < listed) { // the calls above were all made before the listing
        EXPECT_EQ(early, "0 absent refuses");
    }
    const uint64_t now = nowMs();
    if (now < listed)
        std::this_thread::sleep_for(std::chrono::milliseconds(listed - now));
    EXPECT_EQ(seen(), "1 present connects");
    // An unplug and a plug without delay forget it.
    toolOk({"unplug", "tok"});
    toolOk({"plug", "tok"});
    // Zero here means no delay is pending. jsonNumber also returns 0 when the key is absent, so
    // either form passes.
    EXPECT_EQ(jsonNumber(tool({"show", "tok", "--json"}).out, "listed_from_ms"), 0u);
    EXPECT_EQ(seen(), "1 present connects");
}

TEST_F(PresenceTest, UnplugMidConnectionFailsEveryLaterCallUntilANewConnection)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), SAR_OK);
    HAPPLICATION hApp = createApp(hDev, "app", "123456", "123456", 3);
    std::string key = "0123456789abcdef";
    HANDLE hKey = nullptr;
    // A key handle is made alongside the application so that handles derived from the connection
    // are checked after the unplug too.
    ASSERT_EQ(SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(key.data()), SGD_SM4_ECB, &hKey), SAR_OK);

    toolOk({"unplug", "tok"});
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved);
    char pin[] = "123456";
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, pin, &retries), kRemoved);
    BLOCKCIPHERPARAM param{};
    EXPECT_EQ(SKF_EncryptInit(hKey, param), kRemoved);
    ULONG state = 99;
    char name[] = "tok";
    // GetDevState takes a name, not the dead connection, so it still succeeds and reports absent.
    EXPECT_EQ(SKF_GetDevState(name, &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
    DEVHANDLE refused = nullptr;
    // Connecting is refused with SAR_DEVICE_REMOVED, and the output handle is left null.
    EXPECT_EQ(SKF_ConnectDev(name, &refused), kRemoved);
    EXPECT_EQ(refused, nullptr);

    toolOk({"plug", "tok"});
    // Re-plugging does not revive handles from before the unplug. Only a new connection works, and
    // it gets a handle different from the old one.
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved) << "old connection came back after re-plug";
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, pin, &retries), kRemoved);
    EXPECT_EQ(SKF_GetDevState(name, &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));

    DEVHANDLE fresh = connect("tok");
    EXPECT_NE(fresh, hDev);
    EXPECT_EQ(SKF_GetDevInfo(fresh, &info), SAR_OK);
    HAPPLICATION reopened = nullptr;
    char app[] = "app";
    ASSERT_EQ(SKF_OpenApplication(fresh, app, &reopened), SAR_OK);
    // The right PIN works through the new connection, so the application and its PIN survived the
    // unplug.
    EXPECT_EQ(SKF_VerifyPIN(reopened, USER_TYPE, pin, &retries), SAR_OK);

    // Closing calls on the dead connection release their handles.
    EXPECT_EQ(SKF_CloseHandle(hKey), kRemoved);
    // The first close reports SAR_DEVICE_REMOVED but still frees the handle, so a second close
    // finds no such handle.
    EXPECT_EQ(SKF_CloseHandle(hKey), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    EXPECT_EQ(SKF_DisConnectDev(hDev), kRemoved);
    EXPECT_EQ(SKF_DisConnectDev(hDev), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(PresenceTest, UnplugAndReplugBetweenTwoCallsIsStillARemoval)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    toolOk({"unplug", "tok"});
    toolOk({"plug", "tok"});
    DEVINFO info;
    // The token is back before this call, yet a connection that lived through an unplug still
    // fails.
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved);
}

TEST_F(PresenceTest, ATokenRemovedAndCreatedAgainIsAnotherToken)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    toolOk({"remove", "tok"});
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved);
    createToken("tok");
    // A new token under the same name does not make the old connection valid again.
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved);
}

TEST_F(PresenceTest, UnpluggedTokenIsListedOnlyWhenAllAreAskedFor)
{
    createToken("tok", {"--unplugged"});
    char list[64] = {};
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_TRUE(splitNameList(list, size).empty());
    size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(FALSE, list, &size), SAR_OK);
    EXPECT_EQ(splitNameList(list, size), std::vector<std::string>{"tok"});
    toolOk({"plug", "tok"});
    size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(splitNameList(list, size), std::vector<std::string>{"tok"});
}

struct CorruptCase {
    const char *name;
    std::function<std::string(const std::string &)> corrupt; // from the good file
};

class CorruptFileTest : public SimTest, public ::testing::WithParamInterface<CorruptCase>
{
};

TEST_P(CorruptFileTest, TokenIsAbsentAndTheFileIsNeverOverwritten)
{
    // A second, intact token shows that one bad file hides only its own token from the listing.
    createToken("good");
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // The file is corrupted after connecting, so the open connection must notice on its next call.
    const std::string bad = GetParam().corrupt(readTextFile(tokenFile("tok")));
    writeTextFile(tokenFile("tok"), bad);

    char list[64] = {};
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(FALSE, list, &size), SAR_OK);
    EXPECT_EQ(splitNameList(list, size), std::vector<std::string>{"good"});
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), kRemoved);
    char name[] = "tok";
    DEVHANDLE refused = nullptr;
    EXPECT_EQ(SKF_ConnectDev(name, &refused), kRemoved);
    EXPECT_EQ(SKF_SetLabel(hDev, name), kRemoved);

    // Every tool command that names the token must exit with status 1 and name the file tok.token
    // in its error.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "tok"},
          {"plug", "tok"},
          {"unplug", "tok"},
          {"add-app", "tok", "app", "--user-pin", "123456", "--admin-pin", "123456"},
          {"verify-pin", "tok", "app", "123456"}}) {
        const ToolResult result = tool(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("tok.token"), std::string::npos) << result.err;
    }
    // list still prints the good token but exits with 1 because of the bad file.
    const ToolResult listed = tool({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find("good"), std::string::npos);
    // After all the library and tool calls above, the corrupt file is unchanged byte for byte.
    EXPECT_EQ(readTextFile(tokenFile("tok")), bad);
}

// Replaces the whole line that begins with key and a space. The match needs a newline before it,
// so the key must be present and not on the first line.
std::string replaceLine(const std::string &file, const std::string &key, const std::string &line)
{
    const size_t start = file.find("\n" + key + " ") + 1;
    const size_t end = file.find('\n', start);
    return file.substr(0, start) + line + file.substr(end);
}

// Each case derives a bad file from a good one. UnknownKey keeps every original line and adds one
// line with an unknown key after plugged, and even that must make the token absent.
INSTANTIATE_TEST_SUITE_P(
    Presence, CorruptFileTest,
    ::testing::Values(
        CorruptCase{"Empty", [](const std::string &) { return std::string(); }},
        CorruptCase{"Garbage", [](const std::string &) { return std::string("\x01\x02garbage\n"); }},
        CorruptCase{"Truncated", [](const std::string &good) { return good.substr(0, good.size() / 2); }},
        CorruptCase{"NoEndLine", [](const std::string &good) { return good.substr(0, good.rfind("end\n")); }},
        CorruptCase{"ShortKey",
                    [](const std::string &good) { return replaceLine(good, "devauth-key", "devauth-key 0011"); }},
        CorruptCase{"OtherName", [](const std::string &good) { return replaceLine(good, "name", "name other"); }},
        CorruptCase{"UnknownKey",
                    [](const std::string &good) { return replaceLine(good, "plugged", "plugged yes\ncolour blue"); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PresenceTest, DeviceInfoCarriesTheTokensFieldsAndA32ByteLabelHasNoNul)
{
    createToken("tok", {"--label", "Label One", "--serial", "SN-0001"});
    DEVHANDLE hDev = connect("tok");
    // Sixteen bytes past DEVINFO are pre-filled so that any write beyond the struct shows up.
    unsigned char buffer[sizeof(DEVINFO) + 16];
    std::memset(buffer, 0x5A, sizeof buffer);
    ASSERT_EQ(SKF_GetDevInfo(hDev, reinterpret_cast<DEVINFO *>(buffer)), SAR_OK);
    for (size_t i = sizeof(DEVINFO); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0x5A) << "written past DEVINFO at " << i;
    DEVINFO info;
    std::memcpy(&info, buffer, sizeof info);
    EXPECT_EQ(info.Version.major, 1);
    EXPECT_STREQ(info.Label, "Label One");
    EXPECT_STREQ(info.SerialNumber, "SN-0001");
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM4_ECB));
    EXPECT_NE(ULONG{info.AlgSymCap} & SGD_SM4_ECB, 0u);
    // The last reserved byte must be zero.
    EXPECT_EQ(info.Reserved[63], 0);

    // A 32-byte label fills Label with no NUL, and the check on SerialNumber below shows it did
    // not spill into the next field.
    std::string full(32, 'L');
    ASSERT_EQ(SKF_SetLabel(hDev, full.data()), SAR_OK);
    ASSERT_EQ(SKF_GetDevInfo(hDev, &info), SAR_OK);
    EXPECT_EQ(std::string(info.Label, 32), full);
    EXPECT_EQ(info.SerialNumber[0], 'S'); // the next field, untouched by the label

    // 33 bytes is refused with SAR_NAMELENERR. The stored label stays the 32-byte one, both
    // through the library and in the tool's JSON.
    std::string tooLong(33, 'L');
    EXPECT_EQ(SKF_SetLabel(hDev, tooLong.data()), static_cast<ULONG>(SAR_NAMELENERR));
    ASSERT_EQ(SKF_GetDevInfo(hDev, &info), SAR_OK);
    EXPECT_EQ(std::string(info.Label, 32), full);
    EXPECT_NE(tool({"show", "tok", "--json"}).out.find("\"label\":\"" + full + "\""), std::string::npos);
}

} // namespace
} // namespace simtest
