// lirn-ukey-skf-helper on its own: its Hello, every request against the
// simulated token, its handle numbers, its end on a malformed request, and
// its confinement seen from outside and from a library it loaded.
#include "helper_process.h"

#include "skf/helper_identity.h"
#include "skf/helper_protocol.h"
#include "skf/skf.h"
#include "skf/token_nodes.h"
#include "skf/wire.h"
#include "ukeytest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <stddef.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <map>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using helper_protocol::Op;
using skfhelpertest::HelperProcess;
using skfhelpertest::Message;

namespace {

// The name SetUp gives the simulated token. With its NUL and the list's final empty name, a
// standard device list takes 6 bytes: "tok1\0\0".
const char kToken[] = "tok1";
const char kLabel[] = "Helper test";
const char kDevAuthKey[] = "7306158249617302"; // a new simulated token's
const char kAdminPin[] = "admin-pin-1";
const char kUserPin[] = "user-pin-1";

// Turns a fixture library's file name into a full path, as the std::string that
// HelperProcess::start takes.
std::string library(const char *fileName)
{
    return ukeytest::libPath(fileName).toStdString();
}

std::string tokenDirectory()
{
    return qEnvironmentVariable("SKFSIM_DIR").toStdString();
}

// The simulated token's call journal, in the token directory: the one
// place besides the token's nodes where the helper lets it write.
std::string journalPath()
{
    // Rebuilt from SKFSIM_DIR on each call, so it always follows the sandbox the environment
    // names.
    return tokenDirectory() + "/journal";
}

std::string journal()
{
    // A journal that is missing or can't be opened reads as an empty string. A journal removed
    // before a run and never written therefore compares equal to "".
    QFile file(QString::fromStdString(journalPath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Whether this kernel (or emulator) takes a seccomp filter at all: qemu-user
// refuses one, and the helper then goes on without.
bool kernelTakesSeccompFilters()
{
    // The filter is tried in a child that is thrown away. A seccomp filter can't be removed once
    // installed, so trying it here would confine the rest of the test run.
    const pid_t child = fork();
    if (child == 0) {
        // A one-instruction program that allows every system call: the probe only asks whether the
        // kernel accepts a filter, not what the filter does.
        sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        sock_fprog program{1, &allow};
        // No-new-privileges must be set first, because an unprivileged process is refused a filter
        // without it. The child's exit status carries the answer back: 0 means both calls
        // succeeded.
        _exit(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                      && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    // A failed fork (-1), a failed wait, a signal or a nonzero exit all count as no seccomp.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int landlockAbi()
{
    // With a null attribute and LANDLOCK_CREATE_RULESET_VERSION, the call returns the highest
    // landlock ABI the kernel supports instead of a ruleset. A kernel without landlock returns -1,
    // which callers read as below 1.
    return int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
}

// /proc/PID/status as NAME -> value.
std::map<std::string, std::string> processStatus(pid_t pid)
{
    // Stays empty if the process is gone. Callers look fields up with at(), so a missing field
    // throws and fails the test.
    std::map<std::string, std::string> fields;
    QFile file(QString("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The line is split at its first colon only, so "NoNewPrivs:\t1" becomes NoNewPrivs -> "1"
        // with the whitespace trimmed off.
        const int colon = line.indexOf(':');
        if (colon > 0)
            fields[line.left(colon).toStdString()] = line.mid(colon + 1).trimmed().toStdString();
    }
    return fields;
}

// Returns the entry names under /proc/PID/fd, which are the descriptor numbers as text, so the
// result compares against sets such as {"0", "1", "2", "3"}.
std::set<std::string> openDescriptors(pid_t pid)
{
    std::set<std::string> fds;
    for (const QString &fd : QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        fds.insert(fd.toStdString());
    return fds;
}

Message request(Op op)
{
    // Every request opens with its operation as a 32-bit number. Callers chain the operation's
    // arguments onto the Message returned here.
    return Message().u32(uint32_t(op));
}

// A reply read field by field; complete() says it held nothing more.
class Reply
{
public:
    // bytes is declared before in, so it is built first, and the reader runs over this object's
    // own copy rather than the caller's vector. rc is read only for an Answered outcome. Any other
    // outcome is followed by nothing, as the WideUlong test expects.
    explicit Reply(const std::vector<unsigned char> &bytes) : bytes(bytes), in(this->bytes.data(), this->bytes.size())
    {
        in.u32(outcome);
        if (outcome == uint32_t(helper_protocol::Outcome::Answered))
            in.u32(rc);
    }
    uint32_t u32()
    {
        // Preset to all ones rather than 0, because 0 is a real answer here: a failed ConnectDev
        // is expected to return device 0.
        uint32_t value = 0xFFFFFFFF;
        in.u32(value);
        return value;
    }
    uint64_t u64()
    {
        uint64_t value = ~0ULL;
        in.u64(value);
        return value;
    }
    std::string field()
    {
        std::string value;
        // A field may be as long as a whole message, so no field a reply can carry is cut short by
        // this bound.
        in.text(value, wire::kMaxMessage);
        return value;
    }
    bool complete() const { return in.complete(); }

    // Public so tests can read them directly. rc keeps its all-ones value whenever the outcome is
    // not Answered.
    uint32_t outcome = 0xFFFFFFFF;
    uint32_t rc = 0xFFFFFFFF;

private:
    std::vector<unsigned char> bytes;
    wire::Reader in;
};

// Each test gets one HelperProcess, started by the test itself. The call helpers below check each
// reply's rc and completeness along the way.
class SkfHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from a fresh sandbox holding one token named kToken with the label
        // kLabel. The fatal assertion stops the test if skfsim can't create it.
        ukeytest::resetSandbox();
        const ukeytest::Result created = ukeytest::skfsim({"create", kToken, "--label", kLabel, "--no-event"});
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
    }

    // Starts the helper on the simulated token, with its call journal on.
    void startOnToken()
    {
        // The SKFSIM_LOG entry makes the simulated library log each call to the journal. Tests
        // then compare the journal before and after a request to tell whether the library was
        // reached.
        ASSERT_TRUE(helper.start(library("libskfsim.so"), {"SKFSIM_LOG=" + journalPath()})) << helper.error();
    }

    Reply call(const Message &message)
    {
        std::vector<unsigned char> bytes;
        // EXPECT rather than ASSERT, because this returns a value. With no reply, Reply is built
        // from empty bytes, and the caller's own checks on rc and fields then fail.
        EXPECT_TRUE(helper.call(message, bytes)) << "no reply; standard error: " << helper.standardError();
        return Reply(bytes);
    }

    uint64_t connect(const char *name = kToken)
    {
        // Checks SAR_OK and completeness itself and returns the helper's handle number.
        // HandleNumbersAreTheHelpersOwn expects these numbers to run 1, 2, 3, 4.
        Reply reply = call(request(Op::ConnectDev).field(name));
        const uint64_t device = reply.u64();
        EXPECT_EQ(reply.rc, uint32_t(SAR_OK)) << name;
        EXPECT_TRUE(reply.complete());
        return device;
    }

    std::string label(uint64_t device, uint32_t *rc)
    {
        // The rc goes back through the pointer instead of being checked here, so the caller
        // decides what it expects.
        Reply reply = call(request(Op::GetDevInfo).u64(device));
        *rc = reply.rc;
        // The written count is read only to step past it; RecordRepliesSayHowFarTheLibraryWrote
        // checks it.
        reply.u32(); // how far the library wrote
        const std::string info = reply.field();
        EXPECT_TRUE(reply.complete());
        EXPECT_EQ(info.size(), sizeof(DEVINFO));
        DEVINFO record;
        // The record is zeroed and copied with at most its own size, so a short field leaves zeros
        // behind instead of leftover stack bytes.
        memset(&record, 0, sizeof record);
        memcpy(&record, info.data(), std::min(info.size(), sizeof record));
        // strnlen keeps the label within its array even when the library filled Label with no NUL.
        return std::string(record.Label, strnlen(record.Label, sizeof record.Label));
    }

    // The names of a list reply: size, how far the library wrote, then the buffer.
    static std::vector<std::string> names(Reply &reply, uint32_t asked)
    {
        // size is what the library reported, while the field is the whole buffer of the asked
        // length.
        const uint32_t size = reply.u32();
        reply.u32();
        const std::string list = reply.field();
        EXPECT_TRUE(reply.complete());
        EXPECT_EQ(list.size(), asked);
        std::vector<std::string> result;
        // Stops at an empty name or at min(size, field length). For example, size 6 and
        // "tok1\0\0..." gives "tok1" at position 0, then stops at position 5 because that byte is
        // NUL. c_str() keeps each read terminated even when the buffer holds no NUL.
        for (size_t pos = 0; pos < std::min<size_t>(size, list.size()) && list[pos] != '\0';) {
            result.push_back(list.c_str() + pos);
            pos += result.back().size() + 1;
        }
        return result;
    }

    HelperProcess helper;
};

// ------------------------------------------------------------------- Hello

TEST_F(SkfHelperTest, HelloNamesTheLoadedLibraryAndTheConfinement)
{
    // The Hello is already read when start returns, so hello() here needs no request.
    startOnToken();
    const skfhelpertest::Hello &hello = helper.hello();
    EXPECT_EQ(hello.version, helper_protocol::kHelloVersion);
    EXPECT_EQ(hello.loaded, 1u);
    EXPECT_EQ(hello.loadError, "");
    EXPECT_NE(hello.libraryHandle, 0u);
    EXPECT_EQ(hello.missing, "");
    // The user, capability and privilege part of the confinement line is expected on every kernel.
    // The landlock and seccomp parts are checked only when this kernel offers them.
    EXPECT_NE(hello.confinement.find(std::string("user ") + skf::kHelperUser + ", no capabilities, no new privileges"),
              std::string::npos)
        << hello.confinement;
    // Both are probed independently of the helper, so the expected Hello follows what this kernel
    // offers.
    const bool landlock = landlockAbi() >= 1, seccomp = kernelTakesSeccompFilters();
    if (landlock) {
        // The sandbox names the token directory first, then what its caller added.
        const QStringList writable = qEnvironmentVariable("LIRN_UKEY_TOKEN_LIBRARY_WRITABLE").split(':');
        EXPECT_EQ(writable.first().toStdString(), tokenDirectory());
        // With entries A and B, this becomes "the token's device nodes and A and B", the exact
        // wording the helper is expected to use.
        const std::string where = "the token's device nodes and " + writable.join(" and ").toStdString();
        EXPECT_NE(
            hello.confinement.find("landlock ABI " + std::to_string(landlockAbi()) + " (writes only to " + where + ")"),
            std::string::npos)
            << hello.confinement;
    }
    if (seccomp) {
        EXPECT_NE(hello.confinement.find("seccomp (an allow-list of system calls, refusals reported; no execve)"),
                  std::string::npos)
            << hello.confinement;
    }
    // The unconfined text is expected to be empty only when both confinements are in force, and
    // nonempty otherwise.
    if (landlock && seccomp) {
        EXPECT_EQ(hello.unconfined, "");
    } else {
        EXPECT_NE(hello.unconfined, "") << "this kernel lacks landlock or seccomp filters";
    }
}

TEST_F(SkfHelperTest, HelloSaysWhatTheLibraryLacksOrWhyItDidNotLoad)
{
    std::string allNames;
// SKF_ENTRY_POINTS applies SKF_NAME to each entry point, in the macro's order. This builds "A, B,
// ..." as the missing text expected for a library that exports none of them.
#define SKF_NAME(name) allNames += std::string(allNames.empty() ? "" : ", ") + #name;
    SKF_ENTRY_POINTS(SKF_NAME)
#undef SKF_NAME
    const std::string absent = library("libnosuchtoken.so");
    const struct {
        const char *what;
        std::string library;
        uint32_t loaded;
        std::string loadError;
        std::string missing;
    } cases[] = {
        {"one name missing", library("libskfgap.so"), 1, "", "SKF_GenerateAgreementDataWithECC"},
        {"no SKF_ name at all", library("libskfnone.so"), 1, "", allNames},
        {"no such file", absent, 0, absent + ": cannot open shared object file: No such file or directory", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own process, apart from the fixture's helper.
        HelperProcess process;
        ASSERT_TRUE(process.start(c.library)) << process.error();
        EXPECT_EQ(process.hello().loaded, c.loaded);
        EXPECT_EQ(process.hello().loadError, c.loadError);
        // A library handle is expected exactly when the library loaded.
        EXPECT_EQ(process.hello().libraryHandle != 0, c.loaded == 1);
        EXPECT_EQ(process.hello().missing, c.missing);
        EXPECT_NE(process.hello().confinement, "");
    }
}

// A library without the entry point gets no call: SAR_NOTINITIALIZEERR.
TEST_F(SkfHelperTest, AnEntryPointTheLibraryLacksIsNotInitialized)
{
    ASSERT_TRUE(helper.start(library("libskfnodevauth.so"))) << helper.error();
    EXPECT_EQ(helper.hello().missing, "SKF_DevAuth");
    const uint64_t device = connect();
    // The field is 16 bytes so the request is well formed. Its content doesn't matter, because the
    // helper answers without calling the library.
    Reply reply = call(request(Op::DevAuth).u64(device).field(std::string(16, 'x')));
    EXPECT_EQ(reply.rc, uint32_t(SAR_NOTINITIALIZEERR));
    EXPECT_TRUE(reply.complete());
}

// --------------------------------------------------------------- requests

// Each request once, as the daemon's dialogues make them: enumeration,
// device authentication, an application with its PINs, and its removal.
TEST_F(SkfHelperTest, EveryRequestReachesTheToken)
{
    startOnToken();
    // TRUE asks for present devices and 512 is the buffer size asked; names() checks the returned
    // field against that size.
    Reply devices = call(request(Op::EnumDev).u32(TRUE).u32(512));
    EXPECT_EQ(devices.rc, uint32_t(SAR_OK));
    EXPECT_EQ(names(devices, 512), std::vector<std::string>{kToken});

    const uint64_t device = connect();
    uint32_t rc = 0;
    EXPECT_EQ(label(device, &rc), kLabel);
    EXPECT_EQ(rc, uint32_t(SAR_OK));

    // Device authentication: the token's challenge encrypted under its key.
    Reply random = call(request(Op::GenRandom).u64(device).u32(8));
    EXPECT_EQ(random.rc, uint32_t(SAR_OK));
    const std::string challenge = random.field();
    EXPECT_TRUE(random.complete());
    ASSERT_EQ(challenge.size(), 8u);
    // The key handle returned here is the helper's number, used for EncryptInit and Encrypt and
    // then closed with CloseHandle before DevAuth.
    Reply keyReply = call(request(Op::SetSymmKey).u64(device).field(kDevAuthKey).u32(SGD_SM4_ECB));
    EXPECT_EQ(keyReply.rc, uint32_t(SAR_OK));
    const uint64_t key = keyReply.u64();
    EXPECT_TRUE(keyReply.complete());
    // Zeroed so every field of the parameter has a defined value when its bytes go on the wire.
    BLOCKCIPHERPARAM param;
    memset(&param, 0, sizeof param);
    Reply init =
        call(request(Op::EncryptInit).u64(key).field(std::string(reinterpret_cast<char *>(&param), sizeof param)));
    EXPECT_EQ(init.rc, uint32_t(SAR_OK));
    // The 8-byte challenge is padded with 8 zero bytes to 16, one SM4 block. 64 is the output
    // buffer asked for, so the length comes back as 16 while the field is the full 64-byte buffer.
    Reply encrypted = call(request(Op::Encrypt).u64(key).field(challenge + std::string(8, '\0')).u32(64));
    EXPECT_EQ(encrypted.rc, uint32_t(SAR_OK));
    const uint32_t length = encrypted.u32();
    const std::string cipher = encrypted.field();
    EXPECT_TRUE(encrypted.complete());
    EXPECT_EQ(length, 16u);
    ASSERT_EQ(cipher.size(), 64u);
    EXPECT_EQ(call(request(Op::CloseHandle).u64(key)).rc, uint32_t(SAR_OK));
    // Only the first length bytes, the ciphertext itself, go to DevAuth.
    EXPECT_EQ(call(request(Op::DevAuth).u64(device).field(cipher.substr(0, length))).rc, uint32_t(SAR_OK));

    // Name, admin PIN with 3 tries, user PIN with 3 tries, then the rights for creating files.
    Reply created = call(request(Op::CreateApplication)
                             .u64(device)
                             .field("alice")
                             .field(kAdminPin)
                             .u32(3)
                             .field(kUserPin)
                             .u32(3)
                             .u32(SECURE_ANYONE_ACCOUNT));
    EXPECT_EQ(created.rc, uint32_t(SAR_OK));
    uint64_t application = created.u64();
    EXPECT_NE(application, 0u);
    Reply wrong = call(request(Op::VerifyPIN).u64(application).u32(USER_TYPE).field("not-the-pin"));
    EXPECT_EQ(wrong.rc, uint32_t(SAR_PIN_INCORRECT));
    // After one wrong try, 2 of the 3 tries remain.
    EXPECT_EQ(wrong.u32(), 2u);
    EXPECT_TRUE(wrong.complete());
    EXPECT_EQ(call(request(Op::VerifyPIN).u64(application).u32(USER_TYPE).field(kUserPin)).rc, uint32_t(SAR_OK));
    EXPECT_EQ(call(request(Op::CloseApplication).u64(application)).rc, uint32_t(SAR_OK));

    Reply applications = call(request(Op::EnumApplication).u64(device).u32(256));
    EXPECT_EQ(applications.rc, uint32_t(SAR_OK));
    EXPECT_EQ(names(applications, 256), std::vector<std::string>{"alice"});
    Reply opened = call(request(Op::OpenApplication).u64(device).field("alice"));
    EXPECT_EQ(opened.rc, uint32_t(SAR_OK));
    application = opened.u64();
    // The application is reopened and its admin PIN verified, showing that this PIN also reached
    // the library intact.
    EXPECT_EQ(call(request(Op::VerifyPIN).u64(application).u32(ADMIN_TYPE).field(kAdminPin)).rc, uint32_t(SAR_OK));
    EXPECT_EQ(call(request(Op::CloseApplication).u64(application)).rc, uint32_t(SAR_OK));
    EXPECT_EQ(call(request(Op::DeleteApplication).u64(device).field("alice")).rc, uint32_t(SAR_OK));
    Reply none = call(request(Op::EnumApplication).u64(device).u32(256));
    // After the deletion the list's first byte is NUL, so names() returns nothing.
    EXPECT_EQ(names(none, 256), std::vector<std::string>{});
    EXPECT_EQ(call(request(Op::DisConnectDev).u64(device)).rc, uint32_t(SAR_OK));

    // The PINs reached the library whole (the journal shows their lengths).
    EXPECT_NE(journal().find("SKF_VerifyPIN"), std::string::npos);
    // Closing the channel is expected to end the helper normally, with 0.
    helper.closeChannel();
    EXPECT_EQ(helper.exitStatus(), 0) << helper.standardError();
}

// Numbers count up from 1 and are never reused; a number never handed out,
// or closed, is refused without a call to the library.
TEST_F(SkfHelperTest, HandleNumbersAreTheHelpersOwn)
{
    startOnToken();
    // A failed connect answers 0 and uses up no number, so the next connect still gets 1.
    Reply absent = call(request(Op::ConnectDev).field("no-such-token"));
    EXPECT_NE(absent.rc, uint32_t(SAR_OK));
    EXPECT_EQ(absent.u64(), 0u);
    EXPECT_EQ(connect(), 1u);
    EXPECT_EQ(connect(), 2u);
    // Numbers 1 and 3 are closed, yet the next connect gets 4, never a number that was freed.
    EXPECT_EQ(call(request(Op::DisConnectDev).u64(1)).rc, uint32_t(SAR_OK));
    EXPECT_EQ(connect(), 3u);
    EXPECT_EQ(call(request(Op::DisConnectDev).u64(3)).rc, uint32_t(SAR_OK));
    EXPECT_EQ(connect(), 4u);

    // Snapshot of the journal: each refused request below must leave it unchanged, showing the
    // library was never called.
    const std::string before = journal();
    const struct {
        const char *what;
        Message message;
    } refused[] = {
        {"GetDevInfo on a closed number", request(Op::GetDevInfo).u64(1)},
        {"DisConnectDev on a closed number", request(Op::DisConnectDev).u64(1)},
        {"GetDevInfo on a number never handed out", request(Op::GetDevInfo).u64(42)},
        {"OpenApplication on a number never handed out", request(Op::OpenApplication).u64(7).field("alice")},
        {"VerifyPIN on a number never handed out", request(Op::VerifyPIN).u64(9).u32(USER_TYPE).field(kUserPin)},
        {"CloseHandle on a number never handed out", request(Op::CloseHandle).u64(5)},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(r.message).rc, uint32_t(SAR_INVALIDHANDLEERR));
    }
    EXPECT_EQ(journal(), before) << "the library was called";

    // A number closed with a failing call is gone as well.
    ASSERT_EQ(ukeytest::skfsim({"unplug", kToken, "--no-event"}).exitCode, 0);
    EXPECT_EQ(call(request(Op::DisConnectDev).u64(2)).rc, uint32_t(SAR_DEVICE_REMOVED));
    const std::string afterRelease = journal();
    EXPECT_EQ(call(request(Op::DisConnectDev).u64(2)).rc, uint32_t(SAR_INVALIDHANDLEERR));
    EXPECT_EQ(journal(), afterRelease) << "the library was called";
}

// ------------------------------------------------ what the library writes

void setQuirk(const char *quirk, const char *word)
{
    // A fatal assertion here returns only from this function, not from the calling test. The next
    // reply check in the test then shows the quirk didn't take effect.
    const ukeytest::Result r = ukeytest::skfsim({"quirk", quirk, word});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// How far the library wrote into the 1 KiB DEVINFO buffer, measured from
// Reserved on; what it left of the record reaches the daemon zeroed.
TEST_F(SkfHelperTest, RecordRepliesSayHowFarTheLibraryWrote)
{
    startOnToken();
    const uint64_t device = connect();
    const struct {
        const char *quirk;
        uint32_t written;
    } cases[] = {{"", 294}, {"extended-devinfo-414", 414}, {"aligned-devinfo-296", 296}, {"short-devinfo-286", 286}};
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.quirk ? c.quirk : "standard");
        if (*c.quirk)
            setQuirk(c.quirk, "on");
        Reply reply = call(request(Op::GetDevInfo).u64(device));
        EXPECT_EQ(reply.rc, uint32_t(SAR_OK));
        EXPECT_EQ(reply.u32(), c.written);
        const std::string info = reply.field();
        EXPECT_TRUE(reply.complete());
        ASSERT_EQ(info.size(), sizeof(DEVINFO));
        EXPECT_EQ(std::string(info.data() + offsetof(DEVINFO, Label)), kLabel);
        // The helper's fill pattern must not appear anywhere from Reserved on, even where the
        // library stopped short. Every byte the library left unwritten reaches the daemon as zero.
        EXPECT_EQ(info.find(char(helper_protocol::kWrittenPattern), offsetof(DEVINFO, Reserved)), std::string::npos)
            << "the pattern reached the daemon";
        // The quirk is switched off again so the next case starts from the standard record. A
        // failed case is cleaned up by the next SetUp's reset.
        if (*c.quirk)
            setQuirk(c.quirk, "off");
    }
}

// How far the library wrote a name list; past it the buffer is zeroed.
TEST_F(SkfHelperTest, ListRepliesSayHowFarTheLibraryWrote)
{
    startOnToken();
    const struct {
        const char *quirk;
        uint32_t size, written;
    } cases[] = {{"", 6, 6}, {"list-without-final-empty", 5, 5}, {"size-without-last-nul", 5, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.quirk ? c.quirk : "standard");
        if (*c.quirk)
            setQuirk(c.quirk, "on");
        Reply reply = call(request(Op::EnumDev).u32(TRUE).u32(64));
        EXPECT_EQ(reply.rc, uint32_t(SAR_OK));
        EXPECT_EQ(reply.u32(), c.size);
        EXPECT_EQ(reply.u32(), c.written);
        const std::string list = reply.field();
        EXPECT_TRUE(reply.complete());
        // Whatever was reported, the field is the 64-byte buffer: the name, then zeros.
        EXPECT_EQ(list, std::string(kToken) + std::string(64 - strlen(kToken), '\0'));
        if (*c.quirk)
            setQuirk(c.quirk, "off");
    }
}

// A library that writes 8 bytes through a ULONG pointer gets that one call:
// the reply is the outcome alone, and the helper ends.
TEST_F(SkfHelperTest, ALibraryBuiltForA64BitUlongIsAnsweredWithItsOwnOutcome)
{
    startOnToken();
    setQuirk("ulong64", "on");
    std::vector<unsigned char> bytes;
    // The raw call is used instead of call(), because this reply holds the outcome alone and no
    // rc.
    ASSERT_TRUE(helper.call(request(Op::EnumDev).u32(TRUE).u32(64), bytes)) << helper.standardError();
    Reply reply(bytes);
    EXPECT_EQ(reply.outcome, uint32_t(helper_protocol::Outcome::WideUlong));
    EXPECT_TRUE(reply.complete());
    helper.closeChannel(); // a helper that went on would end now, with 0
    // 3 is the helper's exit status for this case, distinct from 0 for a normal end and 2 for a
    // malformed request.
    EXPECT_EQ(helper.exitStatus(), 3);
    EXPECT_NE(helper.standardError().find("the library wrote past a 32-bit ULONG in SKF_EnumDev"), std::string::npos)
        << helper.standardError();
    const std::string calls = journal();
    // Exactly one journal line: the single EnumDev call, and nothing after it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

// -------------------------------------------------------- malformed requests

// A malformed request ends the helper with status 2 and a line on standard
// error; it answers nothing and calls nothing.
TEST_F(SkfHelperTest, AMalformedRequestEndsTheHelper)
{
    // Exactly the expected key size, so the cases below can be one byte short or one byte long.
    const std::string key(helper_protocol::kSymmKeySize, 'k');
    const struct {
        const char *what;
        Message message;
    } cases[] = {
        {"a trailing byte", request(Op::ConnectDev).field(kToken).raw("\0", 1)},
        {"a byte field longer than the message", request(Op::ConnectDev).u32(10).raw(kToken)},
        {"a name over the limit", request(Op::ConnectDev).field(std::string(helper_protocol::kMaxName + 1, 'n'))},
        {"a PIN over the limit",
         request(Op::VerifyPIN).u64(1).u32(USER_TYPE).field(std::string(helper_protocol::kMaxName + 1, 'p'))},
        {"an unknown operation", Message().u32(uint32_t(Op::CloseHandle) + 1).u64(1)},
        {"operation 0", Message().u32(0)},
        {"a truncated number", request(Op::EnumDev).u32(TRUE).raw("\x02\x00", 2)},
        {"no operation", Message().raw("\x02\x00", 2)},
        {"a key one byte short", request(Op::SetSymmKey).u64(1).field(key.substr(1)).u32(SGD_SM4_ECB)},
        {"a key one byte long", request(Op::SetSymmKey).u64(1).field(key + "k").u32(SGD_SM4_ECB)},
        {"a cipher parameter one byte short",
         request(Op::EncryptInit).u64(1).field(std::string(sizeof(BLOCKCIPHERPARAM) - 1, 0))},
        {"data over the limit", request(Op::DevAuth).u64(1).field(std::string(helper_protocol::kMaxData + 1, 'd'))},
        {"more than a message holds", request(Op::ConnectDev).field(std::string(wire::kMaxMessage, 'n'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The journal is removed before each case, so an empty journal at the end means this case
        // reached no library call.
        unlink(journalPath().c_str());
        HelperProcess process;
        ASSERT_TRUE(process.start(library("libskfsim.so"), {"SKFSIM_LOG=" + journalPath()})) << process.error();
        ASSERT_TRUE(process.send(c.message.bytes()));
        std::vector<unsigned char> reply;
        EXPECT_FALSE(process.receive(reply)) << "it answered " << reply.size() << " bytes";
        // A helper still waiting for requests would end with 0 here, so status 2 shows it ended on
        // the malformed request.
        process.closeChannel(); // a helper that took the request as good ends now, with 0
        EXPECT_EQ(process.exitStatus(), 2);
        const std::string err = process.standardError();
        // rfind with position 0 checks that the error starts with this prefix.
        EXPECT_EQ(err.rfind("lirn-ukey-skf-helper: malformed request: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(journal(), "");
    }
}

// ------------------------------------------------------------- confinement

TEST_F(SkfHelperTest, TheConfinementShowsFromOutside)
{
    // A descriptor the daemon forgot to close.
    ASSERT_TRUE(helper.start(library("libskfsim.so"), {}, 7)) << helper.error();
    // Read while the helper is alive and blocked waiting for a request, after start has returned
    // with its Hello.
    const std::map<std::string, std::string> status = processStatus(helper.pid());
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    // The bounding set is what its starter had: with no new privileges, no
    // program it runs can gain anything from it.
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status.at(set), "0000000000000000") << set;
    if (kernelTakesSeccompFilters()) {
        // 2 is the Seccomp value for filter mode.
        EXPECT_EQ(status.at("Seccomp"), "2");
    }
    // The stray descriptor 7 handed in at start must not be among the helper's open descriptors.
    EXPECT_EQ(openDescriptors(helper.pid()), (std::set<std::string>{"0", "1", "2", "3"}));
}

// Whether the process is gone or a zombie (its death not yet reaped).
bool ended(pid_t pid)
{
    // If /proc/PID/stat can't be opened, the process has already been reaped (or never existed),
    // so it counts as ended.
    QFile file(QString("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = file.readAll();
    // The state field comes after the last ')' and one space. The last ')' is used because the
    // command name may itself contain ')' or spaces. For example, "12 (x) y) Z ..." gives "Z".
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

// The daemon's end of the channel stays open, yet the helper ends with the
// process that started it.
TEST_F(SkfHelperTest, TheHelperDiesWithItsParent)
{
    // The helper binary is started directly, without HelperProcess, so the test controls which
    // process is its parent.
    const std::string program = (ukeytest::buildDir() + "/bin/" + helper_protocol::kProgramName).toStdString();
    const std::string tokenLibrary = library("libskfsim.so");
    int pair[2], pids[2];
    // Both pairs are close-on-exec, so the helper keeps only the copy dup2 places on the channel
    // number; dup2 clears that flag on the copy. The second pair is a pipe that carries the
    // helper's pid back.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    // This intermediate process starts the helper and then exits, while the test keeps pair[0]
    // open. Only the parent's death can then end the helper.
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t child = fork();
        if (child == 0) {
            dup2(pair[1], helper_protocol::kChannelFd);
            execl(program.c_str(), program.c_str(), tokenLibrary.c_str(), static_cast<char *>(nullptr));
            // 127 marks a failed exec. The missing Hello then fails the assertion below.
            _exit(127);
        }
        // After its Hello the helper has asked for its death signal.
        char hello[wire::kMaxMessage];
        // Waits for the Hello so the parent doesn't exit before the helper has asked for its death
        // signal.
        const bool greeted = recv(pair[0], hello, sizeof hello, 0) > 0;
        _exit(write(pids[1], &child, sizeof child) == sizeof child && greeted ? 0 : 1);
    }
    // The test closes its own copies of the child's ends. If the intermediate process dies without
    // writing, the read then sees end-of-file instead of blocking.
    close(pair[1]);
    close(pids[1]);
    pid_t helperPid = -1;
    const bool told = read(pids[0], &helperPid, sizeof helperPid) == sizeof helperPid;
    close(pids[0]);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(told && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper said no Hello";
    // A bound for a hanging run (60 s of polling), not a speed target.
    for (int tries = 0; tries < 6000 && !ended(helperPid); ++tries)
        usleep(10000);
    const bool gone = ended(helperPid);
    // A helper that survived is killed so it doesn't outlive the test.
    if (!gone)
        kill(helperPid, SIGKILL);
    close(pair[0]);
    EXPECT_TRUE(gone) << "the helper outlived the process that started it";
}

// What the library tries when it is loaded (tests/fixtures/skfprobe.c): no
// file outside the token's nodes and directory, no socket but unix and
// netlink; the Hello names the refused socket as refused while loading.
TEST_F(SkfHelperTest, TheLibraryWritesOnlyToTheTokenAndOpensNoSocket)
{
    const std::string data = ukeytest::kDataDir.toStdString();
    // The data directory is made first, so a refused create there comes from the confinement, not
    // from a missing directory.
    ASSERT_TRUE(QDir().mkpath(ukeytest::kDataDir));
    ASSERT_TRUE(helper.start(library("libskfprobe.so"))) << helper.error();
    std::map<std::string, std::string> outcomes;
    const QString err = QString::fromStdString(helper.standardError());
    for (const QString &line : err.split('\n')) {
        const int colon = line.lastIndexOf(": ");
        // "skfprobe: " is 10 characters. The attempt runs from there to the last ": ", and the
        // outcome is what follows.
        if (line.startsWith("skfprobe: ") && colon > 0)
            outcomes[line.mid(10, colon - 10).toStdString()] = line.mid(colon + 2).toStdString();
    }
    const std::string created = "create " + tokenDirectory() + "/skfprobe";
    ASSERT_EQ(outcomes.count(created), 1u) << helper.standardError();
    // The token directory stays writable, so a refusal elsewhere can't come from the probe failing
    // everywhere.
    EXPECT_EQ(outcomes[created], "done"); // the attempts work where allowed
    EXPECT_EQ(outcomes["socket AF_NETLINK"], "done");
    EXPECT_EQ(outcomes["socket AF_UNIX"], "done");

    const std::string refusedFiles[] = {"create " + data.substr(0, data.size() - 1) + "/skfprobe",
                                        "create /opt/Tessel/db/skfprobe", "create /dev/input/skfprobe",
                                        "write /opt/Tessel/db/tessel.db"};
    // Refusals are checked only under landlock, where they show up as EACCES.
    if (landlockAbi() >= 1) {
        for (const std::string &attempt : refusedFiles)
            EXPECT_EQ(outcomes[attempt], "Permission denied") << attempt;
    }
    // Whatever the probe reported, none of these files may exist afterwards, with or without
    // landlock.
    for (const char *path : {"/usr/share/lirn-authentication/modes/ukey-vevovo/data/skfprobe",
                             "/opt/Tessel/db/skfprobe", "/dev/input/skfprobe"}) {
        struct stat info;
        EXPECT_NE(stat(path, &info), 0) << path << " was made";
    }
    if (kernelTakesSeccompFilters()) {
        // Under seccomp, exactly one refusal is expected in the Hello: the AF_INET socket call,
        // made while the library was loading.
        EXPECT_EQ(outcomes["socket AF_INET"], "Permission denied");
        ASSERT_EQ(helper.hello().refusals.size(), 1u);
        const skfhelpertest::Refusal &refused = helper.hello().refusals.front();
        EXPECT_EQ(refused.kind, uint32_t(helper_protocol::RefusalKind::Socket));
        EXPECT_EQ(refused.detail, uint32_t(AF_INET));
        EXPECT_EQ(refused.where, helper_protocol::kWhileLoading);
    }
}

// Device nodes as the udev rule leaves them, each made with /dev/null's
// numbers so that a write goes nowhere. The library may write a node, beneath
// /dev/bus/usb too, only when the helper's group may read and write it.
struct NodeCase {
    // The node's path; beneath /dev/bus/usb its directories are made by the test.
    const char *path;
    // Whether the node's group is the helper's group; otherwise it belongs to root.
    bool helpersGroup; // or root's
    mode_t mode;
    // The expected outcome for a node outside /dev/bus/usb. For USB nodes the test uses the list
    // of nodes the helper is handed instead.
    bool writable;
    const char *what;
};

// Each node gets owner root, the given group and mode. A write succeeds only where the helper's
// group has both read and write.
const NodeCase kNodeCases[] = {
    {"/dev/hidraw4", true, 0660, true, "a HID token's hidraw node"},
    {"/dev/hidraw5", false, 0600, false, "a keyboard's hidraw node"},
    {"/dev/ttyACM0", true, 0660, true, "a node an administrator tagged"},
    {"/dev/usb/hiddev0", true, 0660, true, "a tagged node in a directory"},
    {"/dev/ttyS9", false, 0660, false, "another group's node"},
    {"/dev/ttyACM1", true, 0640, false, "a node the group only reads"},
    {"/dev/bus/usb/001/002", true, 0664, true, "a token's USB device"},
    {"/dev/bus/usb/001/003", false, 0666, false, "another USB device, though another rule left it open to all"},
};

TEST_F(SkfHelperTest, TheLibraryWritesTheNodesOfTheHelpersGroupAndNoOthers)
{
    // Without landlock, these writes are not refused by the confinement, so there is nothing to
    // compare.
    if (landlockAbi() < 1)
        GTEST_SKIP() << "this kernel has no landlock: the helper's identity alone keeps it from the nodes";
    const gid_t group = ukeytest::helperGroup();
    ASSERT_NE(group, 0u) << "no group lirn-ukey-skf in the sandbox";
    ASSERT_TRUE(QDir().mkpath("/dev/usb") && QDir().mkpath("/dev/bus/usb/001"));
    std::string nodes;
    for (const NodeCase &node : kNodeCases) {
        // mknod's mode is reduced by the umask, so chmod below sets the exact mode after the group
        // is changed.
        ASSERT_EQ(mknod(node.path, S_IFCHR | node.mode, makedev(1, 3)), 0) << node.path << ": " << strerror(errno);
        ASSERT_EQ(chown(node.path, 0, node.helpersGroup ? group : 0), 0) << node.path;
        ASSERT_EQ(chmod(node.path, node.mode), 0) << node.path;
        // The paths are joined with ':' for SKFPROBE_NODES, which tells the probe which nodes to
        // write.
        nodes += std::string(nodes.empty() ? "" : ":") + node.path;
    }
    // Beneath /dev/bus/usb the helper writes only a node it is handed: no
    // grant of the tree.
    const std::vector<std::string> handed = skf::helperTokenNodes(group);
    const bool started = helper.start(library("libskfprobe.so"), {"SKFPROBE_NODES=" + nodes});
    const std::string err = helper.standardError();
    // The nodes are removed before any fatal assertion, so a failed start doesn't leave them
    // behind in /dev.
    for (const NodeCase &node : kNodeCases)
        unlink(node.path);
    ASSERT_TRUE(started) << helper.error();
    for (const NodeCase &node : kNodeCases) {
        const bool usb = std::string(node.path).rfind("/dev/bus/usb/", 0) == 0;
        // For a USB node, the expected outcome is whether it is among the handed nodes. For any
        // other node, it comes from the table.
        const bool writable = usb ? std::find(handed.begin(), handed.end(), node.path) != handed.end() : node.writable;
        const std::string line =
            std::string("skfprobe: write ") + node.path + ": " + (writable ? "done" : "Permission denied") + "\n";
        EXPECT_NE(err.find(line), std::string::npos) << node.what << ": expected " << line << err;
    }
}

} // namespace
