// Device authentication: SM4 under session keys, the challenge and response,
// and the device permission that CreateApplication and DeleteApplication need.
#include "sim_test_support.h"

#include <cstring>
#include <functional>

namespace simtest {
namespace {

// SM4 known answer: key = plaintext, and the ciphertext.
const std::string kKatKey = unhex("0123456789abcdeffedcba9876543210");
const std::string kKatCipherHex = "681edf34d206965e86b3e94f536e4246";

// Returns the code without checking it, so tests can use it as a probe for device permission.
ULONG tryCreateApp(DEVHANDLE hDev, const char *name)
{
    HAPPLICATION hApp = nullptr;
    char pin[] = "123456";
    return SKF_CreateApplication(hDev, const_cast<char *>(name), pin, 3, pin, 3, SECURE_ANYONE_ACCOUNT, &hApp);
}

// The bytes GenRandom returns are what DevAuth expects a response to; the cases below show that 8
// and 16 bytes are taken as a challenge, while 12 is not.
std::string challengeOf(DEVHANDLE hDev, ULONG length)
{
    std::string challenge(length, '\0');
    EXPECT_EQ(SKF_GenRandom(hDev, reinterpret_cast<BYTE *>(challenge.data()), length), SAR_OK);
    return challenge;
}

// The response a client computes: the challenge, zero-padded to a block, encrypted.
std::string responseTo(const std::string &challenge, const std::string &key)
{
    // An 8-byte challenge gets eight zero bytes appended; a 16-byte challenge is used as it is.
    std::string block = challenge;
    block.resize(16, '\0');
    return referenceSm4Encrypt(key, block);
}

// Taken by value so that data() gives a writable buffer for the BYTE pointer; the length is the
// string's size, so truncated responses can be sent.
ULONG sendResponse(DEVHANDLE hDev, std::string response)
{
    return SKF_DevAuth(hDev, reinterpret_cast<BYTE *>(response.data()), static_cast<ULONG>(response.size()));
}

TEST(ReferenceCipher, MatchesTheSm4KnownAnswer)
{
    // Checks the reference cipher first, because the other tests rely on it to compute the
    // expected responses.
    EXPECT_EQ(hex(referenceSm4Encrypt(kKatKey, kKatKey)), kKatCipherHex);
}

using DeviceAuthTest = SimTest;

TEST_F(DeviceAuthTest, SessionKeyEncryptsTheKnownAnswerAndDecryptsItBack)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    std::string key = kKatKey;
    HANDLE hKey = nullptr;
    // Sets up an SM4-ECB session key from the known-answer key; one block encrypted and then
    // decrypted through the library must match OpenSSL and come back unchanged.
    ASSERT_EQ(SKF_SetSymmKey(hDev, reinterpret_cast<BYTE *>(key.data()), SGD_SM4_ECB, &hKey), SAR_OK);
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(hKey, param), SAR_OK);
    std::string plain = kKatKey;
    BYTE cipher[32] = {};
    ULONG cipherLength = sizeof cipher;
    ASSERT_EQ(SKF_Encrypt(hKey, reinterpret_cast<BYTE *>(plain.data()), 16, cipher, &cipherLength), SAR_OK);
    EXPECT_EQ(cipherLength, 16u);
    EXPECT_EQ(hex(cipher, 16), kKatCipherHex);

    ASSERT_EQ(SKF_DecryptInit(hKey, param), SAR_OK);
    BYTE back[32] = {};
    ULONG backLength = sizeof back;
    ASSERT_EQ(SKF_Decrypt(hKey, cipher, 16, back, &backLength), SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), backLength), kKatKey);
}

TEST_F(DeviceAuthTest, ResponseUnderTheTokensKeyGrantsDevicePermission)
{
    // --devauth-key-hex sets the token's authentication key to the known-answer key instead of the
    // default.
    createToken("tok", {"--devauth-key-hex", hex(kKatKey)});
    DEVHANDLE hDev = connect("tok");
    DEVINFO info;
    ASSERT_EQ(SKF_GetDevInfo(hDev, &info), SAR_OK);
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM4_ECB));
    // Before authentication, creation is refused with SAR_USER_NOT_LOGGED_IN.
    EXPECT_EQ(tryCreateApp(hDev, "early"), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));

    const std::string challenge = challengeOf(hDev, 8);
    EXPECT_EQ(sendResponse(hDev, responseTo(challenge, kKatKey)), SAR_OK);
    EXPECT_EQ(tryCreateApp(hDev, "app"), SAR_OK);
}

TEST_F(DeviceAuthTest, SixteenByteChallengeIsAnsweredWithoutPadding)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // A 16-byte challenge fills the block, so responseTo adds no padding.
    const std::string challenge = challengeOf(hDev, 16);
    EXPECT_EQ(sendResponse(hDev, responseTo(challenge, kDefaultDevAuthKey)), SAR_OK);
    EXPECT_EQ(tryCreateApp(hDev, "app"), SAR_OK);
}

TEST_F(DeviceAuthTest, DaemonSequenceWithTheDefaultKeySucceeds)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    // With keepKey set, the session key handle stays open, so this shows the permission is granted
    // without closing the key.
    ASSERT_EQ(authenticate(hDev, kDefaultDevAuthKey, true), SAR_OK);
    EXPECT_EQ(tryCreateApp(hDev, "app"), SAR_OK);
}

struct RefusedResponse {
    const char *name;
    // Sends a response that must be refused; the connection had a good
    // authentication before, which the refusal must take away.
    std::function<ULONG(DEVHANDLE)> send;
    ULONG expected;
};

class RefusedResponseTest : public SimTest, public ::testing::WithParamInterface<RefusedResponse>
{
};

// authenticate grants permission first; each case's send must then return its code and also leave
// the connection without permission.
TEST_P(RefusedResponseTest, IsRefusedAndRevokesDevicePermission)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    ASSERT_EQ(authenticate(hDev), SAR_OK);
    EXPECT_EQ(GetParam().send(hDev), GetParam().expected);
    EXPECT_EQ(tryCreateApp(hDev, "app"), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
}

// Six refused cases. A flipped bit, another key or an older challenge gives SAR_FAIL. A replay or
// a 12-byte random leaves no challenge pending and gives SAR_NOTINITIALIZEERR. An 8-byte response
// gives SAR_INDATALENERR.
INSTANTIATE_TEST_SUITE_P(
    DeviceAuth, RefusedResponseTest,
    ::testing::Values(
        RefusedResponse{"WrongResponse",
                        [](DEVHANDLE hDev) {
                            std::string response = responseTo(challengeOf(hDev, 8), kDefaultDevAuthKey);
                            // Flips one bit of the 16-byte response.
                            response[3] ^= 0x01;
                            return sendResponse(hDev, response);
                        },
                        SAR_FAIL},
        RefusedResponse{"ResponseUnderAnotherKey",
                        [](DEVHANDLE hDev) { return sendResponse(hDev, responseTo(challengeOf(hDev, 8), kKatKey)); },
                        SAR_FAIL},
        RefusedResponse{"ResponseToAnOlderChallenge",
                        [](DEVHANDLE hDev) {
                            const std::string old = challengeOf(hDev, 8);
                            // The second GenRandom replaces the pending challenge, so a response
                            // to the first no longer fits.
                            challengeOf(hDev, 8);
                            return sendResponse(hDev, responseTo(old, kDefaultDevAuthKey));
                        },
                        SAR_FAIL},
        RefusedResponse{"ReplayedChallenge",
                        [](DEVHANDLE hDev) {
                            const std::string response = responseTo(challengeOf(hDev, 8), kDefaultDevAuthKey);
                            // The first send succeeds and uses up the challenge, so the second
                            // send finds none.
                            EXPECT_EQ(sendResponse(hDev, response), SAR_OK);
                            return sendResponse(hDev, response);
                        },
                        SAR_NOTINITIALIZEERR},
        RefusedResponse{
            "RandomOfNoChallengeSize",
            [](DEVHANDLE hDev) { return sendResponse(hDev, responseTo(challengeOf(hDev, 12), kDefaultDevAuthKey)); },
            SAR_NOTINITIALIZEERR},
        RefusedResponse{"ShortResponse",
                        [](DEVHANDLE hDev) {
                            std::string response = responseTo(challengeOf(hDev, 8), kDefaultDevAuthKey);
                            // Only the first 8 of the 16 bytes are sent.
                            return sendResponse(hDev, response.substr(0, 8));
                        },
                        SAR_INDATALENERR}),
    [](const auto &info) { return std::string(info.param.name); });

// Once DevAuth has looked at a response, the challenge is gone, whatever the outcome.
TEST_F(DeviceAuthTest, AnyAttemptUsesUpTheChallenge)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    const std::string response = responseTo(challengeOf(hDev, 8), kDefaultDevAuthKey);
    // The short response fails on its length, yet the good response afterwards finds no challenge
    // left.
    EXPECT_EQ(sendResponse(hDev, response.substr(0, 8)), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(sendResponse(hDev, response), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
}

TEST_F(DeviceAuthTest, PermissionBelongsToTheConnectionAndEndsWithIt)
{
    createToken("tok");
    DEVHANDLE first = connect("tok");
    DEVHANDLE second = connect("tok");
    ASSERT_EQ(authenticate(first), SAR_OK);
    // The permission gained by first is not shared with second, for either create or delete.
    EXPECT_EQ(tryCreateApp(second, "app"), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
    char app[] = "app";
    EXPECT_EQ(SKF_DeleteApplication(second, app), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));

    // A challenge of one connection cannot be answered on another.
    const std::string challenge = challengeOf(first, 8);
    // A challenge issued on first is not pending on second.
    EXPECT_EQ(sendResponse(second, responseTo(challenge, kDefaultDevAuthKey)),
              static_cast<ULONG>(SAR_NOTINITIALIZEERR));

    ASSERT_EQ(SKF_DisConnectDev(first), SAR_OK);
    // Disconnecting ends first's permission, and a fresh connection starts without any.
    DEVHANDLE again = connect("tok");
    EXPECT_EQ(tryCreateApp(again, "app"), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
}

TEST_F(DeviceAuthTest, UnusualAlgorithmIdIsReportedAndRefusedBySetSymmKey)
{
    // The token reports this algorithm id through GetDevInfo; authenticate passes it to
    // SetSymmKey, which refuses it.
    createToken("tok", {"--alg-id", "0x101"});
    DEVHANDLE hDev = connect("tok");
    DEVINFO info;
    ASSERT_EQ(SKF_GetDevInfo(hDev, &info), SAR_OK);
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM1_ECB));
    EXPECT_EQ(authenticate(hDev), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_F(DeviceAuthTest, ChangeDevAuthKeyNeedsPermissionAndReplacesTheKey)
{
    createToken("tok");
    DEVHANDLE hDev = connect("tok");
    std::string newKey = kKatKey;
    BYTE *keyBytes = reinterpret_cast<BYTE *>(newKey.data());
    // Refused before authentication.
    EXPECT_EQ(SKF_ChangeDevAuthKey(hDev, keyBytes, 16), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));

    ASSERT_EQ(authenticate(hDev), SAR_OK);
    // Only a 16-byte key is accepted.
    EXPECT_EQ(SKF_ChangeDevAuthKey(hDev, keyBytes, 8), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    ASSERT_EQ(SKF_ChangeDevAuthKey(hDev, keyBytes, 16), SAR_OK);

    DEVHANDLE other = connect("tok");
    // The new key applies to other connections: the default key fails with SAR_FAIL, the new key
    // passes, and the tool shows it in hex.
    EXPECT_EQ(authenticate(other, kDefaultDevAuthKey), static_cast<ULONG>(SAR_FAIL));
    EXPECT_EQ(authenticate(other, kKatKey), SAR_OK);
    const ToolResult shown = tool({"show", "tok", "--json"});
    EXPECT_NE(shown.out.find("\"devauth_key_hex\":\"" + hex(kKatKey) + "\""), std::string::npos) << shown.out;
}

} // namespace
} // namespace simtest
