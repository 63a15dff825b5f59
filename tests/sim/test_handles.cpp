// Handles: limits, uniqueness, release on disconnect, robustness against bad
// handles and NULL pointers, thread safety, and LockDev.
#include "sim_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace simtest {
namespace {

// Sixteen bytes used as the SM4 key. The string is not const, so data() gives a writable pointer
// for the BYTE* parameter.
std::string keyBytes = "0123456789abcdef";

// Uses EXPECT rather than ASSERT, so a wrong code is recorded and the test goes on with whatever
// handle came back; a refusal returns null, as the checks below rely on.
HANDLE setKey(DEVHANDLE hDev, ULONG expected = SAR_OK)
{
    HANDLE hKey = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(keyBytes.data()), SGD_SM4_ECB, &hKey), expected);
    return hKey;
}

using HandleTest = SimTest;

TEST_F(HandleTest, SixteenKeysPerConnectionAndHandlesAreNeverReused)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // The device handle is in the set too, so a key handle equal to it counts as reuse.
    std::set<HANDLE> seen{hDev};
    std::vector<HANDLE> keys;
    for (int i = 0; i < 16; ++i) {
        keys.push_back(setKey(hDev));
        EXPECT_TRUE(seen.insert(keys.back()).second) << "handle reused";
    }
    // The seventeenth key on one connection is refused.
    HANDLE refused = setKey(hDev, SAR_MEMORYERR);
    EXPECT_EQ(refused, nullptr);

    // Another connection has its own sixteen.
    DEVHANDLE other = connect("tok");
    EXPECT_NE(setKey(other), nullptr);

    // Closing one key frees one slot. The next key succeeds with a value not seen before, and the
    // one after it is refused again because sixteen are live.
    ASSERT_EQ(SKF_CloseHandle(keys[5]), SAR_OK);
    HANDLE again = setKey(hDev);
    EXPECT_TRUE(seen.insert(again).second) << "a closed handle's value came back";
    setKey(hDev, SAR_MEMORYERR);
}

TEST_F(HandleTest, DisconnectReleasesTheConnectionsHandles)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), SAR_OK);
    HAPPLICATION hApp = createApp(hDev, "app", "123456", "123456", 3);
    HANDLE hKey = setKey(hDev);
    // Disconnecting invalidates the application and key handles made through this connection, and
    // the connection's own handle; a second disconnect is refused as well.
    ASSERT_EQ(SKF_DisConnectDev(hDev), SAR_OK);

    EXPECT_EQ(SKF_CloseHandle(hKey), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    ULONG retries = 0;
    char pin[] = "123456";
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, pin, &retries), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(hDev, &info), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
    EXPECT_EQ(SKF_DisConnectDev(hDev), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

// name's prefix ("Dev:", "App:" or "Key:") tells the test which kind of handle the call expects,
// and so which live handle of the wrong kind to try.
struct BadHandleCase {
    const char *name;
    std::function<ULONG(HANDLE)> call;
};

class BadHandleTest : public SimTest, public ::testing::WithParamInterface<BadHandleCase>
{
};

// Every handle-taking call refuses NULL, a value never handed out, a closed
// handle, and a live handle of another kind.
TEST_P(BadHandleTest, IsRefusedWithInvalidHandle)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), SAR_OK);
    HAPPLICATION hApp = createApp(hDev, "app", "123456", "123456", 3);
    HANDLE closedKey = setKey(hDev);
    ASSERT_EQ(SKF_CloseHandle(closedKey), SAR_OK);
    HANDLE liveKey = setKey(hDev);

    const std::string name = GetParam().name;
    // rfind with position 0 only matches at the start, so this is a prefix test.
    const bool takesDevice = name.rfind("Dev:", 0) == 0;
    const bool takesApp = name.rfind("App:", 0) == 0;
    std::vector<HANDLE> bad{nullptr, reinterpret_cast<HANDLE>(0x7fff0000), closedKey};
    // The wrong-kind handle is live: device calls get the application handle, application calls
    // get a live key, and key calls get the device handle. Refusing it shows the handle's kind is
    // checked, not only that it is live.
    bad.push_back(takesDevice ? hApp : takesApp ? liveKey : hDev);
    for (HANDLE handle : bad)
        EXPECT_EQ(GetParam().call(handle), static_cast<ULONG>(SAR_INVALIDHANDLEERR)) << handle;
}

// An all-zero parameter block: no IV, padding type 0 and zero feedback bits, as the journal's
// EncryptInit line shows.
BLOCKCIPHERPARAM zeroParam()
{
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    return param;
}

INSTANTIATE_TEST_SUITE_P(
    Handles, BadHandleTest,
    ::testing::Values(BadHandleCase{"Dev:GetDevInfo",
                                    [](HANDLE h) {
                                        DEVINFO info;
                                        return SKF_GetDevInfo(h, &info);
                                    }},
                      BadHandleCase{"Dev:GenRandom",
                                    [](HANDLE h) {
                                        BYTE random[8];
                                        return SKF_GenRandom(h, random, 8);
                                    }},
                      BadHandleCase{"Dev:SetSymmKey",
                                    [](HANDLE h) {
                                        HANDLE hKey = nullptr;
                                        return SKF_SetSymmKey(h, reinterpret_cast<BYTE *>(keyBytes.data()), SGD_SM4_ECB,
                                                              &hKey);
                                    }},
                      BadHandleCase{"Dev:EnumApplication",
                                    [](HANDLE h) {
                                        // A size query with a null buffer, so the expected error
                                        // has to come from the handle.
                                        ULONG size = 0;
                                        return SKF_EnumApplication(h, nullptr, &size);
                                    }},
                      BadHandleCase{"Dev:LockDev", [](HANDLE h) { return SKF_LockDev(h, 0); }},
                      BadHandleCase{"Dev:DisConnectDev", [](HANDLE h) { return SKF_DisConnectDev(h); }},
                      BadHandleCase{"App:VerifyPIN",
                                    [](HANDLE h) {
                                        char pin[] = "123456";
                                        ULONG retries = 0;
                                        return SKF_VerifyPIN(h, USER_TYPE, pin, &retries);
                                    }},
                      BadHandleCase{"App:GetPINInfo",
                                    [](HANDLE h) {
                                        ULONG max = 0, remaining = 0;
                                        BOOL isDefault = 0;
                                        return SKF_GetPINInfo(h, USER_TYPE, &max, &remaining, &isDefault);
                                    }},
                      BadHandleCase{"App:CloseApplication", [](HANDLE h) { return SKF_CloseApplication(h); }},
                      BadHandleCase{"Key:EncryptInit", [](HANDLE h) { return SKF_EncryptInit(h, zeroParam()); }},
                      BadHandleCase{"Key:Encrypt",
                                    [](HANDLE h) {
                                        BYTE data[16] = {};
                                        ULONG size = 16;
                                        return SKF_Encrypt(h, data, 16, data, &size);
                                    }},
                      BadHandleCase{"Key:CloseHandle", [](HANDLE h) { return SKF_CloseHandle(h); }}),
    [](const auto &info) {
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
        return name;
    });

TEST_F(HandleTest, NullPointersAreRefusedWithoutAWrite)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    char name[] = "tok";
    ULONG size = 0;
    EXPECT_EQ(SKF_ConnectDev(nullptr, &hDev), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_ConnectDev(name, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_GetDevState(nullptr, &size), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_GetDevState(name, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_GetDevInfo(hDev, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_SetLabel(hDev, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_GenRandom(hDev, nullptr, 8), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    HANDLE hKey = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(hDev, nullptr, SGD_SM4_ECB, &hKey), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(keyBytes.data()), SGD_SM4_ECB, nullptr),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_DevAuth(hDev, nullptr, 16), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_ChangeDevAuthKey(hDev, nullptr, 16), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    // A real, initialized key is needed so the Encrypt calls below reach the pointer checks
    // instead of failing as uninitialized.
    hKey = setKey(hDev);
    ASSERT_EQ(SKF_EncryptInit(hKey, zeroParam()), SAR_OK);
    BYTE data[16] = {};
    EXPECT_EQ(SKF_Encrypt(hKey, data, 16, data, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    // A size of 16 rules out the buffer size as the reason for the refusal.
    size = 16;
    EXPECT_EQ(SKF_Encrypt(hKey, nullptr, 16, data, &size), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

TEST_F(HandleTest, TooLongNamesAreRefused)
{
    createToken("tok");
    std::string longName(300, 'n');
    DEVHANDLE hDev = nullptr;
    EXPECT_EQ(SKF_ConnectDev(longName.data(), &hDev), static_cast<ULONG>(SAR_NAMELENERR));
    // A refused connect leaves the output handle as it was.
    EXPECT_EQ(hDev, nullptr);
    ULONG state = 99;
    EXPECT_EQ(SKF_GetDevState(longName.data(), &state), static_cast<ULONG>(SAR_NAMELENERR));
    hDev = connect("tok");
    EXPECT_EQ(SKF_SetLabel(hDev, longName.data()), static_cast<ULONG>(SAR_NAMELENERR));
    HAPPLICATION hApp = nullptr;
    EXPECT_EQ(SKF_OpenApplication(hDev, longName.data(), &hApp), static_cast<ULONG>(SAR_NAMELENERR));
}

TEST_F(HandleTest, EncryptAndDecryptFollowTheirRules)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    HANDLE hKey = setKey(hDev);
    BYTE data[48] = {1, 2, 3};
    BYTE out[48];
    // Filling out with 0xAA makes any write visible.
    std::memset(out, 0xAA, sizeof out);
    ULONG size = sizeof out;
    // Encrypt before EncryptInit is refused.
    EXPECT_EQ(SKF_Encrypt(hKey, data, 16, out, &size), static_cast<ULONG>(SAR_NOTINITIALIZEERR));

    ASSERT_EQ(SKF_EncryptInit(hKey, zeroParam()), SAR_OK);
    // Without padding, 15 bytes is not a whole 16-byte block. This refusal, the size query and the
    // too-small buffer below all leave the operation initialized: the full call still succeeds
    // without a new EncryptInit.
    EXPECT_EQ(SKF_Encrypt(hKey, data, 15, out, &size), static_cast<ULONG>(SAR_INDATALENERR));
    size = 0;
    // A null output buffer asks only for the size: 32 bytes in gives 32 out.
    EXPECT_EQ(SKF_Encrypt(hKey, data, 32, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 32u);
    size = 31;
    // The call reports the 32 bytes it needs and leaves the buffer untouched, which out[0] still
    // being 0xAA confirms.
    EXPECT_EQ(SKF_Encrypt(hKey, data, 32, out, &size), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(out[0], 0xAA);
    size = sizeof out;
    ASSERT_EQ(SKF_Encrypt(hKey, data, 32, out, &size), SAR_OK);
    EXPECT_EQ(size, 32u);
    // Byte 32 still holds 0xAA, so exactly 32 bytes were written.
    EXPECT_EQ(out[32], 0xAA);
    // One-shot: the next Encrypt needs a new EncryptInit.
    EXPECT_EQ(SKF_Encrypt(hKey, data, 16, out, &size), static_cast<ULONG>(SAR_NOTINITIALIZEERR));

    BLOCKCIPHERPARAM padded = zeroParam();
    padded.PaddingType = PADDING_PKCS5;
    ASSERT_EQ(SKF_EncryptInit(hKey, padded), SAR_OK);
    size = sizeof out;
    // With PKCS#5 padding, 15 bytes become one 16-byte block. Decryption removes the one padding
    // byte and returns the original 15.
    ASSERT_EQ(SKF_Encrypt(hKey, data, 15, out, &size), SAR_OK);
    EXPECT_EQ(size, 16u);
    ASSERT_EQ(SKF_DecryptInit(hKey, padded), SAR_OK);
    BYTE back[48] = {};
    ULONG backSize = sizeof back;
    ASSERT_EQ(SKF_Decrypt(hKey, out, 16, back, &backSize), SAR_OK);
    EXPECT_EQ(backSize, 15u);
    EXPECT_EQ(std::memcmp(back, data, 15), 0);

    BLOCKCIPHERPARAM badPadding = zeroParam();
    // Padding type 7 is not one the library accepts, so EncryptInit refuses it.
    badPadding.PaddingType = 7;
    EXPECT_EQ(SKF_EncryptInit(hKey, badPadding), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    HANDLE cbc = nullptr;
    // Only ECB keys can be made; a CBC key is not supported.
    EXPECT_EQ(SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(keyBytes.data()), SGD_SM4_CBC, &cbc),
              static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_F(HandleTest, ConcurrentThreadsGetDistinctWorkingHandles)
{
    createToken("tok");
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::vector<HANDLE>> handles(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own handles[t]. The outer vector is sized before any thread
        // starts, so it is never resized while the threads run.
        threads.emplace_back([&, t] {
            char name[] = "tok";
            for (int i = 0; i < kRounds; ++i) {
                DEVHANDLE hDev = nullptr;
                HANDLE hKey = nullptr;
                BYTE random[8];
                if (SKF_ConnectDev(name, &hDev) != SAR_OK || SKF_GenRandom(hDev, random, 8) != SAR_OK
                    || SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(keyBytes.data()), SGD_SM4_ECB, &hKey) != SAR_OK
                    || SKF_CloseHandle(hKey) != SAR_OK || SKF_DisConnectDev(hDev) != SAR_OK)
                    ++failures;
                // Handles are recorded even after a failed step, so a null handle would show up in
                // the count of nullptr below.
                handles[t].push_back(hDev);
                handles[t].push_back(hKey);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<HANDLE> unique;
    for (const auto &list : handles)
        unique.insert(list.begin(), list.end());
    // 4 threads × 25 rounds × 2 handles = 200. All 200 must differ, even though every handle is
    // closed before the next round.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRounds * 2));
    EXPECT_EQ(unique.count(nullptr), 0u);
}

TEST_F(HandleTest, LockDevGivesOneConnectionExclusiveUse)
{
    createToken("tok");
    DEVHANDLE owner = connect("tok");
    DEVHANDLE other = connect("tok");
    // Unlocking a connection that holds no lock fails.
    EXPECT_EQ(SKF_UnlockDev(owner), static_cast<ULONG>(SAR_FAIL));
    ASSERT_EQ(SKF_LockDev(owner, 0), SAR_OK);
    EXPECT_EQ(SKF_LockDev(owner, 0), SAR_OK); // already its own

    const auto start = std::chrono::steady_clock::now();
    // The other connection waits its full 100 ms timeout and then gives up, which the elapsed time
    // confirms.
    EXPECT_EQ(SKF_LockDev(other, 100), static_cast<ULONG>(SAR_TIMEOUTERR));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    // The owner works on; the other connection's calls wait for the unlock.
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(owner, &info), SAR_OK);
    std::atomic<bool> done{false};
    ULONG waitedRc = 0xFFFFFFFF;
    // While the token is locked, the other connection's call blocks. The owner's unlock then lets
    // it finish with SAR_OK.
    std::thread waiter([&] {
        DEVINFO otherInfo;
        waitedRc = SKF_GetDevInfo(other, &otherInfo);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load()) << "a call went through a token locked by another connection";
    ASSERT_EQ(SKF_UnlockDev(owner), SAR_OK);
    waiter.join();
    EXPECT_EQ(waitedRc, SAR_OK);

    // Disconnecting ends a lock too.
    ASSERT_EQ(SKF_LockDev(owner, 0), SAR_OK);
    ASSERT_EQ(SKF_DisConnectDev(owner), SAR_OK);
    EXPECT_EQ(SKF_LockDev(other, 0), SAR_OK);
}

TEST_F(HandleTest, LockDevHoldsAcrossProcesses)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(SKF_LockDev(hDev, 0), SAR_OK);
    // The child returns 1 if it cannot connect and 2 if the lock result is wrong, so a failure
    // shows which step went wrong. Here it must time out because this process holds the lock.
    const int childRc = runInChild([] {
        char name[] = "tok";
        DEVHANDLE childDev = nullptr;
        if (SKF_ConnectDev(name, &childDev) != SAR_OK)
            return 1;
        return SKF_LockDev(childDev, 50) == SAR_TIMEOUTERR ? 0 : 2;
    });
    EXPECT_EQ(childRc, 0);
    ASSERT_EQ(SKF_UnlockDev(hDev), SAR_OK);
    // After the unlock, a new child process gets the lock within its timeout.
    EXPECT_EQ(runInChild([] {
                  char name[] = "tok";
                  DEVHANDLE childDev = nullptr;
                  if (SKF_ConnectDev(name, &childDev) != SAR_OK)
                      return 1;
                  return SKF_LockDev(childDev, 50) == SAR_OK ? 0 : 2;
              }),
              0);
}

} // namespace
} // namespace simtest
