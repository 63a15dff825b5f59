// Applications and PINs: create, open, verify, delete; retry counters and locks.
#include "sim_test_support.h"

#include <cstring>

namespace simtest {
namespace {

// Both PINs are 11 bytes, inside the 6 to 64 byte range that the creation cases accept.
const std::string kAdminPin = "admin-pin-1";
const std::string kUserPin = "user-pin-1";

class ApplicationTest : public SimTest
{
protected:
    // Every test starts with a token named tok and a connection that has passed device
    // authentication, because creating and deleting applications needs that permission.
    void SetUp() override
    {
        SimTest::SetUp();
        createToken("tok");
        hDev_ = connect("tok");
        ASSERT_EQ(authenticate(hDev_), SAR_OK);
    }

    // size goes in as the buffer size and comes back as the length used, which bounds
    // splitNameList.
    std::vector<std::string> appNames()
    {
        char list[1024] = {};
        ULONG size = sizeof list;
        EXPECT_EQ(SKF_EnumApplication(hDev_, list, &size), SAR_OK);
        return splitNameList(list, size);
    }

    HAPPLICATION open(const std::string &name)
    {
        HAPPLICATION hApp = nullptr;
        EXPECT_EQ(SKF_OpenApplication(hDev_, const_cast<char *>(name.c_str()), &hApp), SAR_OK);
        return hApp;
    }

    ULONG verify(HAPPLICATION hApp, ULONG type, const std::string &pin, ULONG &retries)
    {
        // No expected count equals this sentinel, so a call that leaves retries unwritten fails
        // the count checks.
        retries = 0xDEAD;
        return SKF_VerifyPIN(hApp, type, const_cast<char *>(pin.c_str()), &retries);
    }

    // Runs skfsim show in a separate process, so the stored counters are checked apart from the
    // values VerifyPIN returns.
    std::string showJson() { return tool({"show", "tok", "--json"}).out; }

    DEVHANDLE hDev_ = nullptr;
};

TEST_F(ApplicationTest, CreateOpenVerifyAndDelete)
{
    // A retries value of 4 sets the limit for both the admin PIN and the user PIN.
    HAPPLICATION created = createApp(hDev_, "alice", kAdminPin, kUserPin, 4);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(SKF_CloseApplication(created), SAR_OK);
    EXPECT_EQ(appNames(), std::vector<std::string>{"alice"});

    HAPPLICATION hApp = open("alice");
    // Opening again gives a new handle, distinct from the one returned at creation.
    EXPECT_NE(hApp, created);
    ULONG retries = 0;
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), SAR_OK);
    // A right PIN reports the full count of 4.
    EXPECT_EQ(retries, 4u);
    EXPECT_EQ(verify(hApp, ADMIN_TYPE, kAdminPin, retries), SAR_OK);
    // The admin PIN has its own value, so the user PIN is wrong there.
    EXPECT_EQ(verify(hApp, ADMIN_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(SKF_CloseApplication(hApp), SAR_OK);

    char name[] = "alice";
    EXPECT_EQ(SKF_DeleteApplication(hDev_, name), SAR_OK);
    EXPECT_TRUE(appNames().empty());
    HAPPLICATION gone = nullptr;
    // After deletion, opening fails and must leave the out-handle null; a second delete reports
    // the same missing application.
    EXPECT_EQ(SKF_OpenApplication(hDev_, name, &gone), static_cast<ULONG>(SAR_APPLICATION_NOT_EXISTS));
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(SKF_DeleteApplication(hDev_, name), static_cast<ULONG>(SAR_APPLICATION_NOT_EXISTS));
}

// One row of the table below: name labels the generated test, and expected is the code
// CreateApplication must return.
struct CreateCase {
    const char *name;
    std::string app;
    std::string adminPin;
    std::string userPin;
    ULONG retries;
    ULONG expected;
};

class CreateApplicationTest : public ApplicationTest, public ::testing::WithParamInterface<CreateCase>
{
};

TEST_P(CreateApplicationTest, ChecksItsArguments)
{
    // Created first so that the ExistingName case collides, and so every case can check that the
    // listing still holds it.
    createApp(hDev_, "existing", kAdminPin, kUserPin, 3);
    const CreateCase &c = GetParam();
    HAPPLICATION hApp = nullptr;
    const ULONG rc = SKF_CreateApplication(
        hDev_, const_cast<char *>(c.app.c_str()), const_cast<char *>(c.adminPin.c_str()), c.retries,
        const_cast<char *>(c.userPin.c_str()), c.retries, SECURE_ANYONE_ACCOUNT, &hApp);
    EXPECT_EQ(rc, c.expected);
    std::vector<std::string> expectedNames{"existing"};
    // On success, the new application must be listed after existing and must accept its user PIN
    // with the full count. On failure, nothing is added and hApp stays null.
    if (c.expected == SAR_OK) {
        EXPECT_NE(hApp, nullptr);
        expectedNames.push_back(c.app);
        ULONG retries = 0;
        EXPECT_EQ(verify(hApp, USER_TYPE, c.userPin, retries), SAR_OK);
        EXPECT_EQ(retries, c.retries);
    } else {
        EXPECT_EQ(hApp, nullptr);
    }
    EXPECT_EQ(appNames(), expectedNames);
}

// The bounds are names of 1 to 48 bytes, PINs of 6 to 64 bytes of any content including multibyte
// UTF-8, and retry counts of 1 to 255; one past each bound is refused with the code shown.
INSTANTIATE_TEST_SUITE_P(
    Applications, CreateApplicationTest,
    ::testing::Values(CreateCase{"NameOf48Bytes", std::string(48, 'n'), kAdminPin, kUserPin, 3, SAR_OK},
                      CreateCase{"NameOf49Bytes", std::string(49, 'n'), kAdminPin, kUserPin, 3, SAR_NAMELENERR},
                      CreateCase{"EmptyName", "", kAdminPin, kUserPin, 3, SAR_NAMELENERR},
                      CreateCase{"ExistingName", "existing", kAdminPin, kUserPin, 3, SAR_APPLICATION_EXISTS},
                      CreateCase{"PinsOf6Bytes", "app", "123456", "654321", 3, SAR_OK},
                      CreateCase{"PinOf64Bytes", "app", std::string(64, 'p'), kUserPin, 3, SAR_OK},
                      CreateCase{"Utf8Pin", "app", kAdminPin, "\xe5\xaf\x86\xe7\xa0\x81\xe5\xaf\x86\xe7\xa0\x81", 3,
                                 SAR_OK},
                      CreateCase{"AdminPinOf5Bytes", "app", "12345", kUserPin, 3, SAR_PIN_LEN_RANGE},
                      CreateCase{"UserPinOf65Bytes", "app", kAdminPin, std::string(65, 'p'), 3, SAR_PIN_LEN_RANGE},
                      CreateCase{"OneRetry", "app", kAdminPin, kUserPin, 1, SAR_OK},
                      CreateCase{"255Retries", "app", kAdminPin, kUserPin, 255, SAR_OK},
                      CreateCase{"NoRetries", "app", kAdminPin, kUserPin, 0, SAR_INVALIDPARAMERR},
                      CreateCase{"256Retries", "app", kAdminPin, kUserPin, 256, SAR_INVALIDPARAMERR}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApplicationTest, NullArgumentsAreRefused)
{
    char name[] = "app";
    char pin[] = "123456";
    HAPPLICATION hApp = nullptr;
    // Each call passes null for a different pointer argument; after all of them the listing must
    // still be empty.
    EXPECT_EQ(SKF_CreateApplication(hDev_, nullptr, pin, 3, pin, 3, 0xFF, &hApp),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_CreateApplication(hDev_, name, nullptr, 3, pin, 3, 0xFF, &hApp),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_CreateApplication(hDev_, name, pin, 3, nullptr, 3, 0xFF, &hApp),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_CreateApplication(hDev_, name, pin, 3, pin, 3, 0xFF, nullptr),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_OpenApplication(hDev_, nullptr, &hApp), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_DeleteApplication(hDev_, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_TRUE(appNames().empty());
}

TEST_F(ApplicationTest, RetryCounterFallsToALockAndARightPinRestoresIt)
{
    HAPPLICATION hApp = createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    ULONG retries = 0;
    // From 3, one wrong PIN leaves 2, and the tool's JSON shows the same stored count.
    EXPECT_EQ(verify(hApp, USER_TYPE, "wrong-pin", retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 2u);
    EXPECT_NE(showJson().find("\"user_retries_left\":2,"), std::string::npos) << showJson();

    // A right PIN before the lock resets the count to the maximum of 3.
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_NE(showJson().find("\"user_retries_left\":3,"), std::string::npos);

    EXPECT_EQ(verify(hApp, USER_TYPE, "wrong-pin", retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(verify(hApp, USER_TYPE, "wrong-pin", retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 1u);
    // The third wrong PIN in a row takes the count to 0 and is reported as SAR_PIN_LOCKED rather
    // than SAR_PIN_INCORRECT.
    EXPECT_EQ(verify(hApp, USER_TYPE, "wrong-pin", retries), static_cast<ULONG>(SAR_PIN_LOCKED));
    EXPECT_EQ(retries, 0u);
    // Once the PIN is locked, even the right PIN is refused and the count stays at 0.
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_PIN_LOCKED));
    EXPECT_EQ(retries, 0u);
    EXPECT_NE(showJson().find("\"user_retries_left\":0,\"user_locked\":true"), std::string::npos);
    // The admin PIN is a counter of its own.
    EXPECT_EQ(verify(hApp, ADMIN_TYPE, kAdminPin, retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
}

TEST_F(ApplicationTest, UnblockPinNeedsTheAdminPinAndSetsANewUserPin)
{
    // With two retries, the two wrong PINs below lock the user PIN.
    HAPPLICATION hApp = createApp(hDev_, "alice", kAdminPin, kUserPin, 2);
    ULONG retries = 0;
    verify(hApp, USER_TYPE, "wrong-pin", retries);
    ASSERT_EQ(verify(hApp, USER_TYPE, "wrong-pin", retries), static_cast<ULONG>(SAR_PIN_LOCKED));

    char wrongAdmin[] = "not-the-admin";
    char newPin[] = "fresh-user-pin";
    // A wrong admin PIN costs an admin retry (2 to 1) and sets no new user PIN, so newPin is still
    // refused as locked.
    EXPECT_EQ(SKF_UnblockPIN(hApp, wrongAdmin, newPin, &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(verify(hApp, USER_TYPE, newPin, retries), static_cast<ULONG>(SAR_PIN_LOCKED));

    char shortPin[] = "12345";
    // A new PIN shorter than six bytes is refused with SAR_PIN_LEN_RANGE.
    EXPECT_EQ(SKF_UnblockPIN(hApp, const_cast<char *>(kAdminPin.c_str()), shortPin, &retries),
              static_cast<ULONG>(SAR_PIN_LEN_RANGE));
    EXPECT_EQ(SKF_UnblockPIN(hApp, const_cast<char *>(kAdminPin.c_str()), newPin, &retries), SAR_OK);
    EXPECT_EQ(retries, 2u); // admin count restored
    // The unblock replaced the user PIN and reset its count: the old PIN now fails (2 to 1), and
    // the new one succeeds, bringing the count back to 2.
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(verify(hApp, USER_TYPE, newPin, retries), SAR_OK);
    EXPECT_EQ(retries, 2u);
}

TEST_F(ApplicationTest, ChangePinChecksTheOldPinFirst)
{
    HAPPLICATION hApp = createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    char wrongOld[] = "wrong-pin";
    char newPin[] = "new-user-pin";
    ULONG retries = 0;
    // A wrong old PIN counts like a failed verify (3 to 2), and the new PIN is not set.
    EXPECT_EQ(SKF_ChangePIN(hApp, USER_TYPE, wrongOld, newPin, &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(verify(hApp, USER_TYPE, newPin, retries), static_cast<ULONG>(SAR_PIN_INCORRECT));

    EXPECT_EQ(SKF_ChangePIN(hApp, USER_TYPE, const_cast<char *>(kUserPin.c_str()), newPin, &retries), SAR_OK);
    // After the change, the new PIN verifies with the count back at 3, and the old one no longer
    // matches.
    EXPECT_EQ(verify(hApp, USER_TYPE, newPin, retries), SAR_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
}

TEST_F(ApplicationTest, GetPinInfoReportsCountsAndWritesA32BitBool)
{
    HAPPLICATION hApp = createApp(hDev_, "alice", kAdminPin, kUserPin, 5);
    ULONG retries = 0;
    // One wrong user PIN, so the user count is 4 of 5.
    verify(hApp, USER_TYPE, "wrong-pin", retries);

    ULONG max = 0;
    ULONG remaining = 0;
    // Both BOOLs start as a fill pattern; flags[1] still holding it afterwards shows the call
    // wrote only one 32-bit BOOL.
    BOOL flags[2] = {0x5A5A5A5A, 0x5A5A5A5A};
    ASSERT_EQ(SKF_GetPINInfo(hApp, USER_TYPE, &max, &remaining, &flags[0]), SAR_OK);
    EXPECT_EQ(max, 5u);
    EXPECT_EQ(remaining, 4u);
    EXPECT_EQ(flags[0], FALSE);
    EXPECT_EQ(flags[1], 0x5A5A5A5A); // nothing written past the BOOL
    ASSERT_EQ(SKF_GetPINInfo(hApp, ADMIN_TYPE, &max, &remaining, &flags[0]), SAR_OK);
    // The admin count is untouched by the user PIN failure.
    EXPECT_EQ(remaining, 5u);
    // A null max pointer is refused.
    EXPECT_EQ(SKF_GetPINInfo(hApp, USER_TYPE, nullptr, &remaining, &flags[0]), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

TEST_F(ApplicationTest, BadPinArgumentsChangeNoCounter)
{
    HAPPLICATION hApp = createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    ULONG retries = 0;
    // Only USER_TYPE and ADMIN_TYPE are accepted; 2 and the largest ULONG are refused.
    EXPECT_EQ(verify(hApp, 2, kUserPin, retries), static_cast<ULONG>(SAR_USER_TYPE_INVALID));
    EXPECT_EQ(verify(hApp, 0xFFFFFFFF, kUserPin, retries), static_cast<ULONG>(SAR_USER_TYPE_INVALID));
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, nullptr, &retries), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, const_cast<char *>(kUserPin.c_str()), nullptr),
              static_cast<ULONG>(SAR_INVALIDPARAMERR));
    // PINs of 5 and 200 bytes are out of range; they are refused without counting as wrong PINs,
    // as the stored count of 3 below confirms.
    EXPECT_EQ(verify(hApp, USER_TYPE, "12345", retries), static_cast<ULONG>(SAR_PIN_LEN_RANGE));
    EXPECT_EQ(verify(hApp, USER_TYPE, std::string(200, 'x'), retries), static_cast<ULONG>(SAR_PIN_LEN_RANGE));
    EXPECT_NE(showJson().find("\"user_retries_left\":3,"), std::string::npos);
}

TEST_F(ApplicationTest, AtMostEightApplications)
{
    // Creates app0 to app7, eight applications, the most the token takes.
    for (int i = 0; i < 8; ++i)
        createApp(hDev_, "app" + std::to_string(i), kAdminPin, kUserPin, 3);
    char ninth[] = "app8";
    char pin[] = "123456";
    HAPPLICATION hApp = nullptr;
    EXPECT_EQ(SKF_CreateApplication(hDev_, ninth, pin, 3, pin, 3, 0xFF, &hApp), static_cast<ULONG>(SAR_NO_ROOM));
    EXPECT_EQ(appNames().size(), 8u);

    char first[] = "app0";
    ASSERT_EQ(SKF_DeleteApplication(hDev_, first), SAR_OK);
    // Deleting app0 frees a slot, and the new app8 is listed last, after app1 to app7.
    EXPECT_EQ(SKF_CreateApplication(hDev_, ninth, pin, 3, pin, 3, 0xFF, &hApp), SAR_OK);
    EXPECT_EQ(appNames().back(), "app8");
}

TEST_F(ApplicationTest, DeleteWithoutDeviceAuthenticationKeepsTheApplication)
{
    createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    // A second connection to the same token has not authenticated, so the permission gained in
    // SetUp does not carry over to it.
    DEVHANDLE other = connect("tok");
    char name[] = "alice";
    EXPECT_EQ(SKF_DeleteApplication(other, name), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(appNames(), std::vector<std::string>{"alice"});
    // Opening and PIN checks need no device permission.
    HAPPLICATION hApp = nullptr;
    ASSERT_EQ(SKF_OpenApplication(other, name, &hApp), SAR_OK);
    ULONG retries = 0;
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), SAR_OK);
}

TEST_F(ApplicationTest, HandleOfADeletedApplicationStaysDeadWhenTheNameComesBack)
{
    createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    HAPPLICATION hApp = open("alice");
    char name[] = "alice";
    ASSERT_EQ(SKF_DeleteApplication(hDev_, name), SAR_OK);
    ULONG retries = 0;
    // The handle opened before the deletion now refuses PIN checks, and creating a new alice does
    // not revive it; closing it still succeeds.
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_APPLICATION_NOT_EXISTS));
    createApp(hDev_, "alice", kAdminPin, kUserPin, 3);
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), static_cast<ULONG>(SAR_APPLICATION_NOT_EXISTS));
    EXPECT_EQ(SKF_CloseApplication(hApp), SAR_OK);
}

TEST_F(ApplicationTest, NamesAreBytesAndListedInCreationOrder)
{
    // A name with a space, a comma, a control byte and a 0xFF byte is stored and listed exactly as
    // given.
    const std::string odd = "z app,\x01\xff";
    createApp(hDev_, "b", kAdminPin, kUserPin, 3);
    createApp(hDev_, odd, kAdminPin, kUserPin, 3);
    createApp(hDev_, "a", kAdminPin, kUserPin, 3);
    // The listing follows creation order, not sorted order.
    EXPECT_EQ(appNames(), (std::vector<std::string>{"b", odd, "a"}));
    HAPPLICATION hApp = open(odd);
    ULONG retries = 0;
    EXPECT_EQ(verify(hApp, USER_TYPE, kUserPin, retries), SAR_OK);
}

} // namespace
} // namespace simtest
