// Token state on disk: it survives the process that made it, and concurrent
// changes from several processes are all kept.
#include "sim_test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simtest {
namespace {

using PersistenceTest = SimTest;

// Runs in a child: connects, authenticates and makes one application with one
// wrong user PIN recorded. Exit status 0 when every call did what it should.
int makeApplicationInChild(const std::string &appName)
{
    // Each failing stage returns its own code: 1 for connecting, 2 for device authentication, and
    // 3 for creating the application or for the wrong-PIN check.
    return runInChild([&] {
        char name[] = "tok";
        DEVHANDLE hDev = nullptr;
        if (SKF_ConnectDev(name, &hDev) != SAR_OK)
            return 1;
        // Device authentication: 8 random bytes from the token, zero-padded to 16, are encrypted
        // with SM4 ECB under key. The first 16 bytes of the result go to SKF_DevAuth, which must
        // accept them.
        BYTE challenge[32] = {};
        BYTE key[32] = "7306158249617302";
        BYTE response[1024] = {};
        ULONG length = sizeof response;
        HANDLE hKey = nullptr;
        BLOCKCIPHERPARAM param{};
        if (SKF_GenRandom(hDev, challenge, 8) != SAR_OK || SKF_SetSymmKey(hDev, key, SGD_SM4_ECB, &hKey) != SAR_OK
            || SKF_EncryptInit(hKey, param) != SAR_OK || SKF_Encrypt(hKey, challenge, 16, response, &length) != SAR_OK
            || SKF_DevAuth(hDev, response, 16) != SAR_OK)
            return 2;
        char pin[] = "123456";
        char wrong[] = "654321";
        HAPPLICATION hApp = nullptr;
        ULONG retries = 0;
        // Admin and user PIN each get 7 retries, and a wrong user PIN must then be rejected with
        // SAR_PIN_INCORRECT, leaving one retry used.
        if (SKF_CreateApplication(hDev, const_cast<char *>(appName.c_str()), pin, 7, pin, 7, 0xFF, &hApp) != SAR_OK
            || SKF_VerifyPIN(hApp, USER_TYPE, wrong, &retries) != SAR_PIN_INCORRECT)
            return 3;
        return 0;
    });
}

TEST_F(PersistenceTest, StateSurvivesTheProcessThatMadeIt)
{
    createToken("tok");
    // The application is made by another process that has ended, so everything read below must
    // come from the token file.
    ASSERT_EQ(makeApplicationInChild("kept"), 0);

    DEVHANDLE hDev = connect("tok");
    char list[64] = {};
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumApplication(hDev, list, &size), SAR_OK);
    EXPECT_EQ(splitNameList(list, size), std::vector<std::string>{"kept"});
    HAPPLICATION hApp = nullptr;
    char app[] = "kept";
    ASSERT_EQ(SKF_OpenApplication(hDev, app, &hApp), SAR_OK);
    ULONG max = 0;
    ULONG remaining = 0;
    BOOL isDefault = TRUE;
    ASSERT_EQ(SKF_GetPINInfo(hApp, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(max, 7u);
    // 7 retries minus the one wrong PIN in the child gives 6, so the retry counter was stored as
    // well as the application.
    EXPECT_EQ(remaining, 6u);

    // The file holds the PIN only as a salted hash, and only its owner reads it.
    const std::string file = readTextFile(tokenFile("tok"));
    EXPECT_EQ(file.find("123456"), std::string::npos);
    // Neither the plain PIN nor its hex encoding may appear anywhere in the file.
    EXPECT_EQ(file.find(hex(std::string("123456"))), std::string::npos);
    struct stat info {
    };
    ASSERT_EQ(stat(tokenFile("tok").c_str(), &info), 0);
    // Only the permission bits are compared, and they must be exactly owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PersistenceTest, ConnectionsSeeChangesMadeByTheToolAtOnce)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // The connection is opened before the tool adds the application, so opening it afterwards
    // proves the connection does not hold a stale copy.
    toolOk({"add-app", "tok", "from-tool", "--user-pin", "123456", "--admin-pin", "123456"});
    HAPPLICATION hApp = nullptr;
    char app[] = "from-tool";
    ASSERT_EQ(SKF_OpenApplication(hDev, app, &hApp), SAR_OK);
    ULONG retries = 0;
    char wrong[] = "654321";
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, wrong, &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    // The tool's wrong PIN in another process counts too: 9 drops to 8 there, and this call leaves
    // 7. The open application handle therefore reads the counter afresh on each verify.
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(tool({"verify-pin", "tok", "from-tool", "000000"}).status, 1);
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, wrong, &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 7u);
}

TEST_F(PersistenceTest, TwoProcessesCountingWrongPinsLoseNoUpdate)
{
    createToken("tok");
    toolOk({"add-app", "tok", "shared", "--user-pin", "123456", "--admin-pin", "123456", "--retries", "255"});
    // 2 processes × 60 wrong PINs = 120 decrements from 255, so exactly 135 must remain, and any
    // lost update leaves a larger number.
    constexpr int kProcesses = 2;
    constexpr int kAttemptsEach = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Children leave with _exit, so exit handlers and buffered output copied from the test
        // process do not run a second time.
        if (pid == 0) {
            char name[] = "tok";
            char app[] = "shared";
            char wrong[] = "wrong-pin";
            DEVHANDLE hDev = nullptr;
            HAPPLICATION hApp = nullptr;
            if (SKF_ConnectDev(name, &hDev) != SAR_OK || SKF_OpenApplication(hDev, app, &hApp) != SAR_OK)
                _exit(1);
            for (int i = 0; i < kAttemptsEach; ++i) {
                ULONG retries = 0;
                if (SKF_VerifyPIN(hApp, USER_TYPE, wrong, &retries) != SAR_PIN_INCORRECT)
                    _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string shown = tool({"show", "tok", "--json"}).out;
    EXPECT_NE(shown.find("\"user_retries_left\":" + std::to_string(255 - kProcesses * kAttemptsEach)),
              std::string::npos)
        << shown;
}

TEST_F(PersistenceTest, LibraryAndToolAddingApplicationsAtOnceKeepAll)
{
    createToken("tok");
    // The tool loop runs in its own forked process while this process starts four library children
    // one after another, so the two kinds of writer change the token file at the same time.
    const pid_t toolLoop = fork();
    ASSERT_GE(toolLoop, 0);
    if (toolLoop == 0) {
        for (int i = 0; i < 4; ++i) {
            const std::string app = "tool" + std::to_string(i);
            if (tool({"add-app", "tok", app, "--user-pin", "123456", "--admin-pin", "123456"}).status != 0)
                _exit(1);
        }
        _exit(0);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(makeApplicationInChild("lib" + std::to_string(i)), 0);
    int status = 0;
    ASSERT_EQ(waitpid(toolLoop, &status, 0), toolLoop);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string shown = tool({"show", "tok", "--json"}).out;
    // All eight names must appear in show --json; a single lost write drops one of them.
    for (const char *app : {"tool0", "tool1", "tool2", "tool3", "lib0", "lib1", "lib2", "lib3"})
        EXPECT_NE(shown.find(std::string("\"name\":\"") + app + "\""), std::string::npos) << app;
}

} // namespace
} // namespace simtest
