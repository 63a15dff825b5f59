// The skfsim tool: bad input is refused with exit status 2 and changes
// nothing; list and show print what the token files hold.
#include "sim_test_support.h"

#include "library_path.h"

#include <algorithm>
#include <cstdio>

namespace simtest {
namespace {

// message is searched for as a part of standard error, not matched as the whole line.
struct BadInputCase {
    const char *name;
    std::vector<std::string> args;
    std::string message; // part of the one-line error
};

class ToolBadInputTest : public SimTest, public ::testing::WithParamInterface<BadInputCase>
{
protected:
    // Each case starts from a token with an application and a fault rule, so the before-and-after
    // snapshot covers a token, an application and a fault rule that a bad command might change.
    void SetUp() override
    {
        SimTest::SetUp();
        createToken("tok");
        toolOk({"add-app", "tok", "app", "--user-pin", "123456", "--admin-pin", "123456"});
        toolOk({"fail", "SKF_GenRandom", "1", "--after", "1000"});
    }
};

TEST_P(ToolBadInputTest, ExitsWithTwoAndOneLineAndChangesNothing)
{
    const auto before = snapshot();
    // Standard input is empty, so a PIN asked for with "-" finds nothing, which is what
    // AddAppPinFromEmptyStdin needs.
    const ToolResult result = tool(GetParam().args, "");
    // Status 2 is kept for bad input; 1 is used below for a wrong PIN or a corrupt state file.
    EXPECT_EQ(result.status, 2);
    // rfind from position 0 returns 0 only when the error starts with "skfsim: ".
    EXPECT_EQ(result.err.rfind("skfsim: ", 0), 0u) << result.err;
    // Exactly one newline means the error is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    // The files afterwards must equal the files before, so a refused command left no partial
    // write.
    EXPECT_EQ(snapshot(), before);
}

// An event format nobody knows is refused before any token changes.
TEST_F(ToolBadInputTest, UnknownEventFormatInTheEnvironmentChangesNothing)
{
    const auto before = snapshot();
    // Set only around the two runs and unset before the checks, so later tests do not inherit it.
    setenv("SKFSIM_UEVENTS", "json", 1);
    const ToolResult created = tool({"create", "new"});
    const ToolResult unplugged = tool({"unplug", "tok"});
    unsetenv("SKFSIM_UEVENTS");
    // A refused create and a refused unplug must both report the allowed formats and exit with 2.
    for (const ToolResult &result : {created, unplugged}) {
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("$SKFSIM_UEVENTS must be udev, kernel or empty"), std::string::npos) << result.err;
    }
    EXPECT_EQ(snapshot(), before);
}

// Six-byte PINs are the shortest the tool takes; five bytes is refused below.
const std::string kPins[] = {"--user-pin", "123456", "--admin-pin", "123456"};

// Builds a valid add-app line with both PINs, then appends extra, so each case below changes one
// thing from a good command.
std::vector<std::string> addApp(const std::string &token, const std::string &app, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"add-app", token, app};
    args.insert(args.end(), std::begin(kPins), std::end(kPins));
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Several limits are tested one past the edge: 33-byte names, labels and serials, a 49-byte
// application name, retries of 0 and 256, a delay of 3600001 ms (just over an hour), and a code of
// 0x100000000 (one past 32 bits). A count of 0 is caught by a range check, while 10001 already
// fails as a number. hang-at-load and quirk take only the words on and off.
INSTANTIATE_TEST_SUITE_P(
    Tool, ToolBadInputTest,
    ::testing::Values(
        BadInputCase{"NoCommand", {}, "missing command"},
        BadInputCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        BadInputCase{"CreateWithoutName", {"create"}, "missing argument: create NAME"},
        BadInputCase{"NameTooLong", {"create", std::string(33, 'n')}, "too long"},
        BadInputCase{"NameWithSlash", {"create", "a/b"}, "bad token name 'a/b'"},
        BadInputCase{"ExistingToken", {"create", "tok"}, "token 'tok' already exists"},
        BadInputCase{"KeyNotHex",
                     {"create", "new", "--devauth-key-hex", "zz112233445566778899aabbccddeeff"},
                     "bad hex for --devauth-key-hex"},
        BadInputCase{"KeyTooShort", {"create", "new", "--devauth-key-hex", "0011"}, "bad hex for --devauth-key-hex"},
        BadInputCase{"LabelTooLong", {"create", "new", "--label", std::string(33, 'l')}, "label too long"},
        BadInputCase{"SerialTooLong", {"create", "new", "--serial", std::string(33, 's')}, "serial too long"},
        BadInputCase{"AlgIdNotANumber", {"create", "new", "--alg-id", "sm4"}, "bad number for --alg-id"},
        BadInputCase{"OptionWithoutValue", {"create", "new", "--label"}, "missing value for --label"},
        BadInputCase{"UnknownOption", {"create", "new", "--colour", "blue"}, "unknown option --colour"},
        BadInputCase{"ExtraArgument", {"remove", "tok", "more"}, "unexpected argument 'more'"},
        BadInputCase{"RemoveUnknown", {"remove", "nosuch"}, "unknown token 'nosuch'"},
        BadInputCase{"PlugUnknown", {"plug", "nosuch"}, "unknown token 'nosuch'"},
        BadInputCase{"UnplugUnknown", {"unplug", "nosuch"}, "unknown token 'nosuch'"},
        BadInputCase{"ShowUnknown", {"show", "nosuch"}, "unknown token 'nosuch'"},
        BadInputCase{"ShowPathName", {"show", "../tok"}, "bad token name"},
        BadInputCase{"AddAppUnknownToken", addApp("nosuch", "app2"), "unknown token 'nosuch'"},
        BadInputCase{"AddAppExisting", addApp("tok", "app"), "application 'app' already exists"},
        BadInputCase{"AddAppNameTooLong", addApp("tok", std::string(49, 'a')), "1 to 48 bytes"},
        BadInputCase{"AddAppWithoutAdminPin",
                     {"add-app", "tok", "app2", "--user-pin", "123456"},
                     "needs --user-pin and --admin-pin"},
        BadInputCase{"AddAppShortPin",
                     {"add-app", "tok", "app2", "--user-pin", "12345", "--admin-pin", "123456"},
                     "user PIN must be 6 to 64 bytes"},
        BadInputCase{"AddAppNoRetries", addApp("tok", "app2", {"--retries", "0"}), "1 to 255"},
        BadInputCase{"AddAppTooManyRetries", addApp("tok", "app2", {"--retries", "256"}), "1 to 255"},
        BadInputCase{"AddAppPinFromEmptyStdin",
                     {"add-app", "tok", "app2", "--user-pin", "-", "--admin-pin", "123456"},
                     "no user PIN on standard input"},
        BadInputCase{"VerifyUnknownApp", {"verify-pin", "tok", "nosuch", "123456"}, "unknown application 'nosuch'"},
        BadInputCase{"VerifyWithoutPin", {"verify-pin", "tok", "app"}, "missing argument"},
        BadInputCase{"VerifyShortPin", {"verify-pin", "tok", "app", "123"}, "PIN must be 6 to 64 bytes"},
        BadInputCase{"PlugDelayNotANumber", {"plug", "tok", "--delay", "soon"}, "bad number for --delay"},
        BadInputCase{"PlugDelayOverAnHour", {"plug", "tok", "--delay", "3600001"}, "bad number for --delay"},
        BadInputCase{"EventBadFormat", {"uevent", "add", "--format", "xml"}, "bad event format 'xml'"},
        BadInputCase{"EventNoneToSend", {"uevent", "add", "--count", "0"}, "--count must be 1 to 10000"},
        BadInputCase{"EventTooMany", {"uevent", "add", "--count", "10001"}, "bad number for --count"},
        BadInputCase{"EventIntervalTooLong", {"uevent", "add", "--interval", "1001"}, "bad number for --interval"},
        BadInputCase{"EventRelativePath", {"uevent", "add", "--devpath", "devices/x"}, "--devpath must start"},
        BadInputCase{"EventActionWithAt", {"uevent", "add@/devices"}, "bad action 'add@/devices'"},
        BadInputCase{"FailUnknownEntry", {"fail", "EnumDev", "1"}, "unknown entry point 'EnumDev'"},
        BadInputCase{"FailBadCode", {"fail", "SKF_EnumDev", "12x"}, "bad code '12x'"},
        BadInputCase{"FailCodeTooBig", {"fail", "SKF_EnumDev", "0x100000000"}, "bad code"},
        BadInputCase{"FailNegativeAfter", {"fail", "SKF_EnumDev", "1", "--after", "-1"}, "bad number for --after"},
        BadInputCase{"FailZeroCount", {"fail", "SKF_EnumDev", "1", "--count", "0"}, "--count must be at least 1"},
        BadInputCase{"FailCrashMisspelt", {"fail", "SKF_EnumDev", "crashes"}, "bad code 'crashes'"},
        BadInputCase{"FailCrashUpperCase", {"fail", "SKF_EnumDev", "Crash"}, "bad code 'Crash'"},
        BadInputCase{"HangAtLoadWithoutWord", {"hang-at-load"}, "missing argument: hang-at-load on|off"},
        BadInputCase{"HangAtLoadBadWord", {"hang-at-load", "yes"}, "bad word 'yes' for hang-at-load"},
        BadInputCase{"HangAtLoadTwoWords", {"hang-at-load", "on", "off"}, "unexpected argument 'off'"},
        BadInputCase{"QuirkUnknown", {"quirk", "ulong128", "on"}, "unknown quirk 'ulong128'"},
        BadInputCase{"QuirkBadWord", {"quirk", "ulong64", "yes"}, "bad word 'yes' for quirk"},
        BadInputCase{"QuirkWithoutWord", {"quirk", "ulong64"}, "missing argument: quirk NAME on|off"}),
    [](const auto &info) { return std::string(info.param.name); });

using ToolTest = SimTest;

TEST_F(ToolTest, NewTokenHasTheDefaults)
{
    // Only the serial is given, so the rest of the shown record is what the tool fills in by
    // default.
    createToken("tok", {"--serial", "SN1"});
    const ToolResult shown = tool({"show", "tok", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "{\"name\":\"tok\",\"label\":\"UKey Sim\",\"serial\":\"SN1\",\"manufacturer\":\"skfsim\","
                         "\"plugged\":true,\"listed_from_ms\":0,\"devauth_alg_id\":1025,"
                         "\"devauth_key_hex\":\"37333036313538323439363137333032\",\"applications\":[]}\n");
}

TEST_F(ToolTest, ShowJsonListsApplicationsWithCountsAndLocks)
{
    // The label's quotes must come back escaped in JSON, --alg-id 0x101 must come back as 257, the
    // upper-case key in lower case, and --unplugged as plugged false.
    createToken("tok", {"--label", "My \"Key\"", "--serial", "SN2", "--alg-id", "0x101", "--devauth-key-hex",
                        "00112233445566778899AABBCCDDEEFF", "--unplugged"});
    toolOk({"add-app", "tok", "alice", "--user-pin", "123456", "--admin-pin", "abcdef", "--retries", "2"});
    // Both PINs come from standard input, one line each; bob gets the default of 10 retries.
    ASSERT_EQ(tool({"add-app", "tok", "bob", "--user-pin", "-", "--admin-pin", "-"}, "bob-user\nbob-admin\n").status,
              0);
    // Two wrong user PINs against a limit of 2 lock alice's user PIN with 0 left, while her admin
    // counts stay at 2.
    EXPECT_EQ(tool({"verify-pin", "tok", "alice", "000000"}).status, 1);
    EXPECT_EQ(tool({"verify-pin", "tok", "alice", "000000"}).status, 1);
    const ToolResult shown = tool({"show", "tok", "--json"});
    EXPECT_EQ(shown.out, "{\"name\":\"tok\",\"label\":\"My "
                         "\\\"Key\\\"\",\"serial\":\"SN2\",\"manufacturer\":\"skfsim\","
                         "\"plugged\":false,\"listed_from_ms\":0,\"devauth_alg_id\":257,"
                         "\"devauth_key_hex\":\"00112233445566778899aabbccddeeff\",\"applications\":["
                         "{\"name\":\"alice\",\"create_file_rights\":255,"
                         "\"user_retry_limit\":2,\"user_retries_left\":0,\"user_locked\":true,"
                         "\"admin_retry_limit\":2,\"admin_retries_left\":2,\"admin_locked\":false},"
                         "{\"name\":\"bob\",\"create_file_rights\":255,"
                         "\"user_retry_limit\":10,\"user_retries_left\":10,\"user_locked\":false,"
                         "\"admin_retry_limit\":10,\"admin_retries_left\":10,\"admin_locked\":false}]}\n");
    const std::string file = readTextFile(tokenFile("tok"));
    // The admin PIN given on the command line must not appear as written in the token file.
    EXPECT_EQ(file.find("abcdef"), std::string::npos);
}

TEST_F(ToolTest, PinsFromStandardInputAreOneLineEach)
{
    createToken("tok");
    // The first line of standard input goes to --user-pin, the second to --admin-pin.
    ToolResult added =
        tool({"add-app", "tok", "app", "--user-pin", "-", "--admin-pin", "-"}, "user-from-stdin\nadmin-from-stdin\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(tool({"verify-pin", "tok", "app", "user-from-stdin"}).status, 0);
    // verify-pin also reads "-" from standard input, and --admin checks the admin PIN.
    EXPECT_EQ(tool({"verify-pin", "tok", "app", "-", "--admin"}, "admin-from-stdin\n").status, 0);
}

TEST_F(ToolTest, VerifyPinCountsLikeTheToken)
{
    createToken("tok");
    toolOk({"add-app", "tok", "app", "--user-pin", "123456", "--admin-pin", "654321", "--retries", "2"});
    ToolResult result = tool({"verify-pin", "tok", "app", "123456"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "PIN accepted\n");
    // With a limit of 2, one wrong PIN leaves 1 retry and exits with 1.
    result = tool({"verify-pin", "tok", "app", "000000"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "skfsim: wrong PIN for 'app', 1 retries left\n");
    // The second wrong PIN locks it, and from then on even the right PIN is refused.
    result = tool({"verify-pin", "tok", "app", "000000"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "skfsim: PIN of 'app' is locked\n");
    result = tool({"verify-pin", "tok", "app", "123456"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "skfsim: PIN of 'app' is locked\n");
    // The admin PIN keeps its own count and still works.
    EXPECT_EQ(tool({"verify-pin", "tok", "app", "654321", "--admin"}).status, 0);
}

TEST_F(ToolTest, ListShowsEveryTokenSorted)
{
    // zeta is made first and unplugged, yet listing puts alpha ahead of it.
    createToken("zeta", {"--serial", "Z1", "--unplugged"});
    createToken("alpha", {"--serial", "A1", "--label", "First Key"});
    ToolResult listed = tool({"list", "--json"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "{\"tokens\":[{\"name\":\"alpha\",\"label\":\"First "
                          "Key\",\"serial\":\"A1\",\"plugged\":true},"
                          "{\"name\":\"zeta\",\"label\":\"UKey Sim\",\"serial\":\"Z1\",\"plugged\":false}]}\n");
    listed = tool({"list"});
    // The text form is one tab-separated line per token: name, plugged state, serial, label.
    EXPECT_EQ(listed.out, "alpha\tplugged\tA1\tFirst Key\nzeta\tunplugged\tZ1\tUKey Sim\n");
    EXPECT_EQ(tool({"list", "--json"}).status, 0);

    // Removing a token drops it from both forms.
    toolOk({"remove", "zeta"});
    EXPECT_EQ(tool({"list"}).out, "alpha\tplugged\tA1\tFirst Key\n");
    EXPECT_EQ(tool({"list", "--json"}).out, "{\"tokens\":[{\"name\":\"alpha\",\"label\":\"First "
                                            "Key\",\"serial\":\"A1\",\"plugged\":true}]}\n");
}

TEST_F(ToolTest, EmptyDirectoryListsNothing)
{
    EXPECT_EQ(tool({"list", "--json"}).out, "{\"tokens\":[]}\n");
    // A directory that does not exist yet lists nothing and still exits with 0; create then makes
    // it.
    setenv("SKFSIM_DIR", (dir_ + "/not-made-yet").c_str(), 1);
    const ToolResult listed = tool({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.out.empty());
    toolOk({"create", "tok"});
    // rfind at 0 checks only that the line starts with the name and plugged state.
    EXPECT_EQ(tool({"list"}).out.rfind("tok\tplugged\t", 0), 0u);
}

// What `arch` prints on this machine, line end stripped.
std::string machineArch()
{
    // Reads the command's whole output through a pipe; when popen fails or arch prints nothing,
    // the result is empty, which the test refuses.
    std::string text;
    if (FILE *pipe = popen("arch", "r")) {
        char buffer[64];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    // Strips any trailing newline and carriage return so the text can be passed on as the
    // architecture name.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// scripts/sandbox puts the simulated token where this says.
TEST_F(ToolTest, LibraryPathIsTheDaemonsChoiceForThisMachine)
{
    const std::string arch = machineArch();
    ASSERT_FALSE(arch.empty());
    const ToolResult result = tool({"library-path"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The expected path comes from libraryPathForArch for this machine's architecture, followed by
    // the tool's newline.
    EXPECT_EQ(result.out, std::string(libraryPathForArch(arch.c_str())) + "\n");
    // Whatever the architecture, the path must lie under /usr/lib/.
    EXPECT_EQ(result.out.rfind("/usr/lib/", 0), 0u) << result.out;
}

TEST_F(ToolTest, HelpExitsZero)
{
    const ToolResult help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    // Checks two fragments of the usage text: its first words and the syntax of fail.
    EXPECT_NE(help.out.find("usage: skfsim"), std::string::npos);
    EXPECT_NE(help.out.find("fail ENTRY CODE|hold"), std::string::npos);
}

// The quirk and fault files: one written otherwise than the tool writes it is
// refused by name, and left as it is, rather than read in part.
struct StateFileCase {
    const char *name;
    const char *file;
    std::string content;
};

// Lets the test framework print a failing row by its name instead of its bytes.
std::ostream &operator<<(std::ostream &os, const StateFileCase &row)
{
    return os << row.name;
}

class MalformedStateFileTest : public SimTest, public ::testing::WithParamInterface<StateFileCase>
{
};

TEST_P(MalformedStateFileTest, IsRefusedByNameAndLeftAsItIs)
{
    const StateFileCase &row = GetParam();
    // The file sits in the simulator directory under its plain name, quirks or faults.
    const std::string path = dir_ + "/" + row.file;
    writeTextFile(path, row.content);
    const bool quirks = std::string(row.file) == "quirks";
    // Each command changes its file when the file is well formed: switching a quirk on for quirks,
    // adding a fault rule for faults.
    const ToolResult result = quirks ? tool({"quirk", "ulong64", "on"}) : tool({"fail", "SKF_EnumDev", "1"});
    // Exit 1, not the 2 of bad arguments: the arguments are good and the state file is at fault.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(std::string("corrupt ") + (quirks ? "quirk" : "fault") + " file " + path),
              std::string::npos)
        << result.err;
    // The corrupt file must survive byte for byte, not be rewritten from what could be read.
    EXPECT_EQ(readTextFile(path), row.content);
}

// A well-formed rule line, so the faults cases below go wrong only in their framing, except
// MalformedRule.
const std::string kRule =
    "fault SKF_EnumDev action=0x0A000001 after=0 count=unlimited seen=0 fired=0 id=38d173f780414007\n";

// Each row breaks one thing: the header line missing or of version 2, no end line, a line after
// end, an unknown quirk name, a quirk line lacking its keyword, or a rule cut short.
INSTANTIATE_TEST_SUITE_P(
    Tool, MalformedStateFileTest,
    ::testing::Values(StateFileCase{"QuirksWithoutMagic", "quirks", "quirk ulong64\nend\n"},
                      StateFileCase{"QuirksOfAnotherVersion", "quirks", "skfsim-quirks 2\nend\n"},
                      StateFileCase{"QuirksWithoutEnd", "quirks", "skfsim-quirks 1\nquirk ulong64\n"},
                      StateFileCase{"QuirksAfterEnd", "quirks", "skfsim-quirks 1\nend\nquirk ulong64\n"},
                      StateFileCase{"UnknownQuirk", "quirks", "skfsim-quirks 1\nquirk wobbly\nend\n"},
                      StateFileCase{"QuirkLineOfAnotherKind", "quirks", "skfsim-quirks 1\nulong64\nend\n"},
                      StateFileCase{"FaultsWithoutMagic", "faults", kRule + "end\n"},
                      StateFileCase{"FaultsWithoutEnd", "faults", "skfsim-faults 1\n" + kRule},
                      StateFileCase{"FaultsAfterEnd", "faults", "skfsim-faults 1\nend\n" + kRule},
                      StateFileCase{"MalformedRule", "faults", "skfsim-faults 1\nfault SKF_EnumDev\nend\n"}),
    [](const ::testing::TestParamInfo<StateFileCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace simtest
