// Fault injection (fail, hold and crash, shared by all processes) and the call journal.
#include "sim_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>

namespace simtest {
namespace {

class FaultTest : public SimTest
{
protected:
    // Calls SKF_EnumDev with a 256-byte buffer and returns only the result code; the name list is
    // thrown away.
    ULONG enumDev()
    {
        char list[256];
        ULONG size = sizeof list;
        return SKF_EnumDev(TRUE, list, &size);
    }
};

// With --after 1 --count 2, the first matching call passes, the next two fail, and later calls
// pass again. Because the counter is shared, the first call is made in a child process and the
// other four here: calls 1 through 5 give ok, fail, fail, ok, ok.
TEST_F(FaultTest, FailsTheCallsAfterNForMTimesInAnyProcess)
{
    createToken("tok");
    toolOk({"fail", "SKF_EnumDev", "0x0A000001", "--after", "1", "--count", "2"});
    // The first call is made by another process: the count is shared.
    EXPECT_EQ(runInChild([] {
                  char list[256];
                  ULONG size = sizeof list;
                  return SKF_EnumDev(TRUE, list, &size) == SAR_OK ? 0 : 1;
              }),
              0);
    EXPECT_EQ(enumDev(), static_cast<ULONG>(SAR_FAIL));
    EXPECT_EQ(enumDev(), static_cast<ULONG>(SAR_FAIL));
    // The rule's count of two is used up, so calls pass again.
    EXPECT_EQ(enumDev(), SAR_OK);
    EXPECT_EQ(enumDev(), SAR_OK);
}

TEST_F(FaultTest, AFailedCallHasNoEffect)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), SAR_OK);
    toolOk({"fail", "SKF_CreateApplication", "167772174"}); // decimal 0x0A00000E
    char name[] = "app";
    char pin[] = "123456";
    // hApp starts as a sentinel so the next check can see that the faulted call did not write its
    // output parameter.
    HAPPLICATION hApp = reinterpret_cast<HAPPLICATION>(0x1234);
    EXPECT_EQ(SKF_CreateApplication(hDev, name, pin, 3, pin, 3, 0xFF, &hApp), static_cast<ULONG>(SAR_MEMORYERR));
    EXPECT_EQ(hApp, reinterpret_cast<HAPPLICATION>(0x1234));
    // The rule has no --count, so it keeps firing on the second call too.
    EXPECT_EQ(SKF_CreateApplication(hDev, name, pin, 3, pin, 3, 0xFF, &hApp), static_cast<ULONG>(SAR_MEMORYERR));
    // The token's JSON has no application named "app", so neither faulted call created anything.
    EXPECT_EQ(tool({"show", "tok", "--json"}).out.find("\"name\":\"app\""), std::string::npos);

    // Once the rule is removed, the same call with the same arguments succeeds. This shows the
    // earlier failures came from the fault, not from bad arguments.
    toolOk({"clear-faults"});
    EXPECT_EQ(SKF_CreateApplication(hDev, name, pin, 3, pin, 3, 0xFF, &hApp), SAR_OK);
}

TEST_F(FaultTest, ARunningLibrarySeesNewRulesAndTokensWithoutRestart)
{
    // A call before any rule exists makes sure the library is already in use when the rules and
    // tokens below are added.
    EXPECT_EQ(enumDev(), SAR_OK);
    toolOk({"fail", "SKF_EnumDev", "0x0A000023"});
    EXPECT_EQ(enumDev(), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    // A later rule for the same entry point replaces the earlier one.
    toolOk({"fail", "SKF_EnumDev", "5", "--count", "1"});
    // The new rule returns its own code exactly once and then lets calls through. If it had not
    // replaced the earlier rule, the next call would still fail.
    EXPECT_EQ(enumDev(), 5u);
    EXPECT_EQ(enumDev(), SAR_OK);
    // A token created after the library has already run shows up in the next enumeration. It is
    // the only token in this test, so the list holds just its name.
    createToken("late");
    char list[64] = {};
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(splitNameList(list, size), std::vector<std::string>{"late"});
}

TEST_F(FaultTest, HoldKeepsTheCallUntilTheRulesAreCleared)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // --after 1 lets the first call through and holds the next one.
    toolOk({"fail", "SKF_GenRandom", "hold", "--after", "1"});
    BYTE first[8] = {};
    EXPECT_EQ(SKF_GenRandom(hDev, first, 8), SAR_OK); // let through

    std::atomic<bool> returned{false};
    ULONG rc = 0xFFFFFFFF;
    BYTE random[8] = {};
    // The held call runs on its own thread so this thread can observe it and then release it.
    // returned is atomic because both threads touch it.
    std::thread held([&] {
        rc = SKF_GenRandom(hDev, random, 8);
        returned = true;
    });
    // Waiting 200 ms only catches a call that returns early; it cannot prove the call would stay
    // held forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load()) << "the held call returned before the rule was cleared";
    // Clearing the rules releases the held call, which then completes normally.
    toolOk({"clear-faults"});
    held.join();
    EXPECT_EQ(rc, SAR_OK);
    // Sixteen hex digits cover the 8 bytes. A non-zero result shows the released call actually
    // filled the buffer.
    EXPECT_NE(hex(random, 8), std::string(16, '0'));
}

// One crash scenario: the case name, the words of the rule, and the expected ending of each
// successive child process, in order.
struct CrashCase {
    const char *name;
    std::vector<std::string> rule;     // the words after "skfsim fail"
    std::vector<std::string> outcomes; // of SKF_EnumDev, each in a process of its own
};

class CrashTest : public SimTest, public ::testing::WithParamInterface<CrashCase>
{
protected:
    // How a process that calls SKF_EnumDev once ends: "ok" when the call
    // returned SAR_OK, "SIGSEGV" when the process died by it.
    static std::string enumDevInChild()
    {
        // A status of -1 passes neither check below and is reported by the last return.
        const int status = childWaitStatus([] {
            // A zero core-file limit in the child only.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore); // a deliberate crash leaves no core file
            char list[256];
            ULONG size = sizeof list;
            const ULONG rc = SKF_EnumDev(TRUE, list, &size);
            // A call that returns any code other than SAR_OK exits with 1. That shows up as a
            // "wait status" string, so it cannot be mistaken for "ok".
            return rc == SAR_OK ? 0 : 1;
        });
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return "ok";
        if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
            return "SIGSEGV";
        return "wait status " + std::to_string(status);
    }

    // The "seen=S fired=F" of the rule of entry in the faults file.
    std::string counters(const std::string &entry) const
    {
        std::smatch match;
        const std::string text = readTextFile(dir_ + "/faults");
        // Finds the rule line "fault <entry> action=crash ..." and captures its "seen=N fired=M"
        // pair, which must be followed by a space. The entry name goes into the pattern as it is,
        // which works for names made of letters and underscores.
        if (!std::regex_search(text, match, std::regex("fault " + entry + " action=crash .* (seen=\\d+ fired=\\d+) ")))
            return "no crash rule for " + entry + " in:\n" + text;
        return match[1];
    }
};

// The process that made the call dies by SIGSEGV, counted first in the shared
// file, so --after and --count hold across the processes that crashed.
TEST_P(CrashTest, KillsTheCallingProcessBySigsegvAsTheRuleCounts)
{
    // The rule is built as "fail" followed by the case's words, so both option forms ("--after 2"
    // and "--after=1") reach the tool unchanged.
    createToken("tok");
    std::vector<std::string> args{"fail"};
    args.insert(args.end(), GetParam().rule.begin(), GetParam().rule.end());
    toolOk(args);
    std::vector<std::string> outcomes;
    // Each call runs in a process of its own, so a crash ends only that child and the next child
    // still runs.
    for (size_t i = 0; i < GetParam().outcomes.size(); ++i)
        outcomes.push_back(enumDevInChild());
    EXPECT_EQ(outcomes, GetParam().outcomes);

    const std::string &entry = GetParam().rule[0];
    // Only calls to the rule's own entry point are counted. For a rule on another entry point,
    // none of the SKF_EnumDev calls count, so seen is 0.
    const size_t seen = entry == "SKF_EnumDev" ? outcomes.size() : 0;
    // Each "SIGSEGV" outcome is one firing. For example, AfterTwo makes three calls and crashes
    // once, so it expects "seen=3 fired=1".
    const auto fired = std::count(outcomes.begin(), outcomes.end(), "SIGSEGV");
    EXPECT_EQ(counters(entry), "seen=" + std::to_string(seen) + " fired=" + std::to_string(fired));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashTest,
    ::testing::Values(
        CrashCase{"EveryCallUntilCleared", {"SKF_EnumDev", "crash"}, {"SIGSEGV", "SIGSEGV"}},
        CrashCase{"CountOne", {"SKF_EnumDev", "crash", "--count", "1"}, {"SIGSEGV", "ok", "ok"}},
        CrashCase{"AfterTwo", {"SKF_EnumDev", "crash", "--after", "2"}, {"ok", "ok", "SIGSEGV"}},
        CrashCase{"AfterOneCountOne", {"SKF_EnumDev", "crash", "--after=1", "--count=1"}, {"ok", "SIGSEGV", "ok"}},
        CrashCase{"OtherEntryPointOnly", {"SKF_GetDevState", "crash"}, {"ok", "ok"}}),
    [](const auto &info) { return std::string(info.param.name); });

class JournalTest : public SimTest
{
protected:
    // Points SKFSIM_LOG at a file in this test's directory, so each test reads a journal holding
    // only its own calls.
    void SetUp() override
    {
        SimTest::SetUp();
        journal_ = dir_ + "/calls.log";
        setenv("SKFSIM_LOG", journal_.c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable is removed before later
        // tests run.
        unsetenv("SKFSIM_LOG");
        SimTest::TearDown();
    }

    // Each getline gives one journal line without its newline, in the order written.
    std::vector<std::string> lines()
    {
        std::istringstream text(readTextFile(journal_));
        std::vector<std::string> all;
        for (std::string line; std::getline(text, line);)
            all.push_back(line);
        return all;
    }

    // The single value of key in line, "" if absent.
    static std::string value(const std::string &line, const std::string &key)
    {
        std::smatch match;
        if (!std::regex_search(line, match, std::regex(" " + key + "=(\\S*)")))
            return "";
        return match[1];
    }

    std::string journal_;
};

// With SKFSIM_LOG_TIMES, each line says when its call began, on the clock of
// the listing delays: between the times taken around the calls.
TEST_F(JournalTest, TimesSayWhenEachCallBegan)
{
    createToken("tok");
    // Milliseconds since the epoch on the system clock, the same scale the at= values are compared
    // against.
    const auto now = [] {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // Times are turned on only around the connect and disconnect, so the enumeration after
    // unsetenv tests that they turn off again.
    setenv("SKFSIM_LOG_TIMES", "1", 1);
    const uint64_t before = now();
    DEVHANDLE hDev = connect("tok");
    SKF_DisConnectDev(hDev);
    const uint64_t after = now();
    unsetenv("SKFSIM_LOG_TIMES");
    char list[64] = {};
    ULONG size = sizeof list;
    SKF_EnumDev(TRUE, list, &size);

    const std::vector<std::string> all = lines();
    // connect() adds one SKF_ConnectDev line, so the three lines are connect, disconnect and the
    // enumeration.
    ASSERT_EQ(all.size(), 3u);
    const std::string pid = std::to_string(getpid());
    uint64_t last = before;
    // Each time must be no earlier than the one before (the first no earlier than before) and no
    // later than after.
    for (size_t i = 0; i < 2; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(all[i], match, std::regex("^pid=" + pid + " at=([0-9]+) SKF_"))) << all[i];
        const uint64_t at = std::stoull(match[1]);
        EXPECT_GE(at, last) << all[i];
        EXPECT_LE(at, after) << all[i];
        last = at;
    }
    EXPECT_EQ(all[2].find(" at="), std::string::npos) << "times only while asked for: " << all[2];
}

TEST_F(JournalTest, OneRegularLinePerCallWithInputsBeforeAndOutputsAfterTheCode)
{
    createToken("tok");
    const std::string pid = std::to_string(getpid());
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev, kDefaultDevAuthKey, false), SAR_OK);
    const std::string userPin = "user-secret-9";
    HAPPLICATION hApp = createApp(hDev, "app one", "admin-secret-7", userPin, 5);
    ULONG retries = 0;
    char wrong[] = "wrong-secret-3";
    SKF_VerifyPIN(hApp, USER_TYPE, wrong, &retries);
    SKF_CloseApplication(hApp);
    SKF_DisConnectDev(hDev);

    const std::vector<std::string> all = lines();
    // Twelve lines: one ConnectDev, seven from authentication, then CreateApplication, VerifyPIN,
    // CloseApplication and DisConnectDev.
    ASSERT_EQ(all.size(), 12u);
    // Every line has the pid, the entry point, any inputs as key=value, rc as eight uppercase hex
    // digits, and then any outputs as key=value.
    const std::regex shape("pid=" + pid + " SKF_[A-Za-z]+( [A-Za-z]+=\\S*)* rc=0x[0-9A-F]{8}( [A-Za-z]+=\\S*)*");
    for (const std::string &line : all)
        EXPECT_TRUE(std::regex_match(line, shape)) << line;

    // The device handle's text is taken from the first line, so every later line must show that
    // same text.
    const std::string hDevText = value(all[0], "hDev");
    EXPECT_EQ(all[0], "pid=" + pid + " SKF_ConnectDev name=tok rc=0x00000000 hDev=" + hDevText);
    // The label's space is journaled as the four characters \x20. In the C++ string "\\\\x20"
    // becomes the regex \\x20, which matches a literal backslash followed by x20.
    EXPECT_TRUE(std::regex_match(all[1], std::regex(".* SKF_GetDevInfo hDev=" + hDevText
                                                    + " rc=0x00000000 label=UKey\\\\x20Sim alg=0x00000401")))
        << all[1];
    // The GenRandom data is 16 hex digits, that is, 8 random bytes.
    const std::string challenge = value(all[2], "data");
    EXPECT_EQ(challenge.size(), 16u);
    EXPECT_TRUE(std::regex_match(all[3], std::regex(".* SKF_SetSymmKey hDev=" + hDevText
                                                    + " alg=0x00000401 keylen=16 rc=0x00000000 hKey=0x[0-9a-f]+")))
        << all[3];
    const std::string hKeyText = value(all[3], "hKey");
    EXPECT_TRUE(std::regex_match(
        all[4], std::regex(".* SKF_EncryptInit hKey=" + hKeyText + " ivlen=0 padding=0 feedbits=0 rc=0x00000000")))
        << all[4];
    // Encrypt shows its input (challenge and zeros) and its output.
    EXPECT_NE(
        all[5].find(" len=16 data=" + challenge + std::string(16, '0') + " outlen=1024 rc=0x00000000 outlen=16 data="),
        std::string::npos)
        << all[5];
    // Searching from " rc=" onward picks the Encrypt output's data= rather than its input's.
    const std::string response = value(all[5].substr(all[5].find(" rc=")), "data");
    EXPECT_EQ(all[6], "pid=" + pid + " SKF_DevAuth hDev=" + hDevText + " len=16 data=" + response + " rc=0x00000000");
    EXPECT_EQ(all[7], "pid=" + pid + " SKF_CloseHandle hKey=" + hKeyText + " rc=0x00000000");
    EXPECT_TRUE(std::regex_match(all[8], std::regex(".* SKF_CreateApplication hDev=" + hDevText
                                                    + " app=app\\\\x20one adminpinlen=14 adminretry=5 userpinlen=13 "
                                                      "userretry=5 rights=0x000000FF rc=0x00000000 hApp=0x[0-9a-f]+")))
        << all[8];
    const std::string hAppText = value(all[8], "hApp");
    // "wrong-secret-3" is 14 characters, which gives pinlen=14. One failed try takes the user
    // PIN's retries from 5 to 4.
    EXPECT_EQ(all[9], "pid=" + pid + " SKF_VerifyPIN hApp=" + hAppText + " type=1 pinlen=14 rc=0x0A000024 retry=4");
    EXPECT_EQ(all[10], "pid=" + pid + " SKF_CloseApplication hApp=" + hAppText + " rc=0x00000000");
    EXPECT_EQ(all[11], "pid=" + pid + " SKF_DisConnectDev hDev=" + hDevText + " rc=0x00000000");

    // Only PIN lengths are journaled: no PIN, and not the authentication key, appears in the
    // journal either as text or as hex.
    const std::string text = readTextFile(journal_);
    for (const std::string &secret : {userPin, std::string("admin-secret-7"), std::string("wrong-secret-3")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(text.find(hex(secret)), std::string::npos) << secret;
    }
    EXPECT_EQ(text.find(hex(std::string(kDefaultDevAuthKey))), std::string::npos);
}

TEST_F(JournalTest, FaultedCallsAndNameListsAreJournaled)
{
    // A space and a comma in the names exercise the escaping: the comma inside a name becomes
    // \x2c, so the commas left between names are unambiguous.
    createToken("tok b");
    createToken("tok,a");
    char list[64];
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
    size = 0;
    // A size query with a null buffer is journaled as buf=null, and its output is the same size
    // and names as the full call's.
    SKF_EnumDev(TRUE, nullptr, &size);
    toolOk({"fail", "SKF_GetDevState", "0x0A000002"});
    ULONG state = 0;
    char name[] = "tok b";
    EXPECT_EQ(SKF_GetDevState(name, &state), static_cast<ULONG>(SAR_UNKNOWNERR));

    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), 3u);
    const std::string pid = "pid=" + std::to_string(getpid());
    // size=13 is two five-character names, each with a terminator, plus one final terminator.
    EXPECT_EQ(all[0], pid + " SKF_EnumDev present=1 size=64 rc=0x00000000 size=13 names=tok\\x20b,tok\\x2ca");
    EXPECT_EQ(all[1], pid
                          + " SKF_EnumDev present=1 buf=null size=0 rc=0x00000000 size=13 "
                            "names=tok\\x20b,tok\\x2ca");
    // A call refused by a fault rule is journaled with the rule's code and fault=1.
    EXPECT_EQ(all[2], pid + " SKF_GetDevState name=tok\\x20b rc=0x0A000002 fault=1");
}

} // namespace
} // namespace simtest
