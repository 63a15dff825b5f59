// check-library's child: the calls themselves, made through the daemon's
// entry points in the library's helper (fenced_library.h), each timed and
// reported on standard output as it returns. It opens, verifies and deletes
// no application but its own scratch application (and those an earlier run
// left behind, by their name); the scratch application's PINs are random,
// made here, never written anywhere, and wiped.
//
// Report lines (TEXT in hex, since names are any bytes):
//   helper PID | walls TEXT | unconfined TEXT | load-failed TEXT | missing TEXT
//   call ENTRY CODE ANSWERED MICROS [KEY=VALUE ...]   one per call, in order
//   quirk TEXT          a quirk met, named as the daemon's journal names it
//   leftover TEXT       a scratch application of an earlier run, found
//   scratch TEXT        the name of this run's scratch application
//   end OUTCOME [ENTRY] works | quirks | fails ENTRY | missing | no-token |
//                       busy | no-room | no-library | no-helper | interrupted
//   deleted TEXT CODE   the scratch application, deleted on the way out
#include "check_library.h"

#include "../fenced_library.h"

#include "auth/device_authentication.h"
#include "skf/called_entry_points.h"
#include "skf/handles.h"
#include "skf/helper_protocol.h"
#include "skf/library_helper.h"
#include "skf/library_layout.h"
#include "skf/name_list.h"
#include "skf/skf_call.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace ukeyctl {
namespace {

constexpr char kScratchPrefix[] = "lirn-check-";
// The small offer of a name list: no list that names a token fits it.
constexpr ULONG kSmallList = 2;
constexpr ULONG kLargeList = helper_protocol::kMaxList;
constexpr DWORD kScratchTries = 6;
// The forms of the standard: anything else the driver meets is a quirk.
const char *const kStandardForms[] = {"ended by an empty name", "sized with the final NUL"};
constexpr uint32_t kStandardDevInfo = 294; // the whole record
constexpr uint32_t kDevInfoWithoutReserved = 230;

QByteArray hex(const std::string &text)
{
    return QByteArray(text.data(), int(text.size())).toHex();
}

void say(const char *word, const QByteArray &text = QByteArray())
{
    printf("%s%s%s\n", word, text.isEmpty() ? "" : " ", text.constData());
    fflush(stdout);
}

long long nowMicros()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// Random hex from the kernel: the scratch name's tail and its PINs.
std::string randomHex(size_t bytes)
{
    unsigned char random[32] = {};
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::read(fd, random, bytes) == ssize_t(bytes);
    if (fd >= 0)
        close(fd);
    if (!read)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes; ++i)
        text += std::string{digits[random[i] >> 4], digits[random[i] & 15]};
    explicit_bzero(random, sizeof random);
    return text;
}

// A PIN of the scratch application: wiped when it goes.
struct Pin {
    std::string value = randomHex(8);
    ~Pin() { explicit_bzero(&value[0], value.size()); }
    char *data() { return &value[0]; }
};

// One call's report line: its code, whether the library answered it (not
// the helper's stall, death or refusal), its time and what it gave.
class Call
{
public:
    explicit Call(const char *entry) : entry_(entry), started_(nowMicros()) {}
    ULONG done(ULONG rc)
    {
        const long long micros = nowMicros() - started_;
        rc_ = rc;
        answered_ = skf::lastCallAnswered();
        line_ = QByteArray("call ") + entry_ + ' ' + QByteArray::number(uint(rc)) + ' ' + (answered_ ? '1' : '0') + ' '
                + QByteArray::number(micros);
        return rc;
    }
    Call &with(const char *key, const QByteArray &value)
    {
        line_ += QByteArray(" ") + key + '=' + value;
        return *this;
    }
    Call &with(const char *key, unsigned value) { return with(key, QByteArray::number(value)); }
    void say() const { printf("%s\n", line_.constData()), fflush(stdout); }
    bool ok() const { return answered_ && rc_ == SAR_OK; }
    bool answered() const { return answered_; }
    ULONG code() const { return rc_; }

private:
    const char *entry_;
    long long started_;
    ULONG rc_ = SAR_OK;
    bool answered_ = false;
    QByteArray line_;
};

QByteArray versionText(const VERSION &version)
{
    return QByteArray::number(version.major) + '.' + QByteArray::number(version.minor);
}

QByteArray namesHex(const std::vector<std::string> &names)
{
    QByteArrayList list;
    for (const std::string &name : names)
        list << hex(name);
    return list.join(',');
}

class Check
{
public:
    explicit Check(const std::string &library) : library_(library) {}
    ~Check() { deleteScratch(); }

    const char *run()
    {
        skf::HelperHello hello;
        if (!startFencedHelper(library_, &hello))
            return "no-helper";
        say("helper", QByteArray::number(int(skf::helperProcess())));
        say("walls", hex(hello.confinement));
        if (!hello.unconfined.empty())
            say("unconfined", hex(hello.unconfined));
        if (!hello.loaded) {
            say("load-failed", hex(hello.loadError));
            return "no-library";
        }
        if (!hello.missing.empty())
            say("missing", hex(hello.missing));
        // As the daemon: a library that lacks an entry point it calls is not used.
        for (const QByteArray &name : QByteArray::fromStdString(hello.missing).split(',')) {
            if (skf::isCalledEntryPoint(name.trimmed().constData()))
                return "missing";
        }
        return checkToken();
    }

    // The scratch application goes on every way out, over a new connection
    // when the helper that made it failed since.
    void deleteScratch()
    {
        if (scratch_.empty() || deleted_)
            return;
        deleted_ = true;
        if (!device_ || !lastHelperAnswered_) {
            device_.close();
            if (!connect())
                return say("deleted", hex(scratch_) + " none");
        }
        Call call("SKF_DeleteApplication");
        call.done(SKF(SKF_DeleteApplication)(device_.get(), &scratch_[0]));
        call.with("name", hex(scratch_)).say();
        say("deleted", hex(scratch_) + ' ' + QByteArray::number(uint(call.code())));
    }

    const char *failedIn() const { return failedIn_; }

private:
    const char *fail(const char *entry)
    {
        failedIn_ = entry;
        return "fails";
    }

    // A call the library did not answer leaves the helper gone: the
    // handles it gave are void.
    const char *failCall(const char *entry, const Call &call)
    {
        lastHelperAnswered_ = call.answered();
        return fail(entry);
    }

    std::vector<std::string> enumerate(ULONG offer, Call &call)
    {
        std::vector<char> list(offer ? offer : 1, '\0');
        ULONG size = offer;
        call.done(SKF(SKF_EnumDev).quiet(TRUE, list.data(), &size));
        std::vector<std::string> names;
        if (call.ok())
            names = skf::parseNameList(list.data(), offer);
        call.with("offered", unsigned(offer)).with("size", unsigned(size));
        if (call.ok())
            call.with("names", namesHex(names));
        return names;
    }

    // The device authentication with the fixed key, said with the entry point
    // it failed in (*failedIn, null when none did).
    Call authenticate(const char **failedIn)
    {
        Call auth("device-authentication");
        auth.done(auth::authenticateDevice(device_.get(), info_, failedIn));
        if (*failedIn)
            auth.with("in", *failedIn);
        auth.say();
        return auth;
    }

    // SKF_GetDevInfo on the connection, said with what the library wrote.
    Call readDevInfo()
    {
        Call info("SKF_GetDevInfo");
        info.done(SKF(SKF_GetDevInfo).quiet(device_.get(), &info_));
        info.with("written", skf::layoutSeen().devInfoWritten);
        if (info.ok())
            info.with("version", versionText(info_.Version)).with("label", hex(skf::labelText(info_)));
        info.say();
        return info;
    }

    // A new connection for the scratch application's deletion, after the
    // helper that made it failed: the tokens listed, the first that connects,
    // its record read and the device authenticated, as the daemon does.
    bool connect()
    {
        Call listed("SKF_EnumDev");
        const std::vector<std::string> names = enumerate(kLargeList, listed);
        listed.say();
        if (!listed.ok())
            return false;
        for (std::string name : names) {
            Call call("SKF_ConnectDev");
            call.done(SKF(SKF_ConnectDev).quiet(&name[0], device_.receive()));
            call.with("name", hex(name)).say();
            if (call.ok())
                break;
            if (!call.answered())
                return false;
        }
        if (!device_)
            return false;
        const Call info = readDevInfo();
        if (!info.ok())
            return false;
        const char *failedIn = nullptr;
        const Call auth = authenticate(&failedIn);
        return auth.ok();
    }

    std::vector<std::string> applications(Call &call)
    {
        char list[kLargeList] = {};
        ULONG size = sizeof list;
        call.done(SKF(SKF_EnumApplication).quiet(device_.get(), list, &size));
        std::vector<std::string> names = call.ok() ? skf::parseNameList(list, sizeof list) : std::vector<std::string>();
        call.with("size", unsigned(size));
        if (call.ok())
            call.with("names", namesHex(names));
        return names;
    }

    const char *checkToken()
    {
        // The short offer first: its code, and the size the library says it needs.
        Call small("SKF_EnumDev");
        enumerate(kSmallList, small);
        small.say();
        if (!small.answered())
            return failCall("SKF_EnumDev", small);
        // connect() lists them again with the whole buffer.
        Call large("SKF_EnumDev");
        const std::vector<std::string> names = enumerate(kLargeList, large);
        large.say();
        if (!large.ok())
            return failCall("SKF_EnumDev", large);
        if (names.empty())
            return "no-token";
        if (small.code() != SAR_OK && small.code() != SAR_BUFFER_TOO_SMALL)
            skf::sawShortBufferRefused(small.code());
        for (const std::string &name : names) {
            std::string copy = name;
            Call call("SKF_ConnectDev");
            call.done(SKF(SKF_ConnectDev).quiet(&copy[0], device_.receive()));
            call.with("name", hex(name)).say();
            if (!call.answered())
                return failCall("SKF_ConnectDev", call);
            if (call.ok())
                break;
            unconnectable_.push_back(name);
        }
        // No name connects while the token is listed: another holds it.
        if (!device_)
            return "busy";
        if (fencedStopAsked())
            return "interrupted";
        const Call info = readDevInfo();
        if (!info.ok())
            return failCall("SKF_GetDevInfo", info);
        const char *failedIn = nullptr;
        const Call auth = authenticate(&failedIn);
        if (!auth.ok())
            return failCall(failedIn ? failedIn : "SKF_DevAuth", auth);

        Call before("SKF_EnumApplication");
        const std::vector<std::string> existing = applications(before);
        before.say();
        if (!before.ok())
            return failCall("SKF_EnumApplication", before);
        // An earlier run's scratch application (a power cut, a kill): found
        // by its prefix, deleted, named. Nothing else is touched.
        for (std::string name : existing) {
            if (name.compare(0, strlen(kScratchPrefix), kScratchPrefix) != 0)
                continue;
            say("leftover", hex(name));
            Call call("SKF_DeleteApplication");
            call.done(SKF(SKF_DeleteApplication).quiet(device_.get(), &name[0]));
            call.with("name", hex(name)).say();
            if (!call.ok())
                return failCall("SKF_DeleteApplication", call);
        }
        if (fencedStopAsked())
            return "interrupted";
        return checkApplication();
    }

    const char *checkApplication()
    {
        const std::string tail = randomHex(8);
        if (tail.empty())
            return "no-helper";
        std::string name = kScratchPrefix + tail;
        Pin admin, user, wrong;
        {
            Call call("SKF_CreateApplication");
            skf::ApplicationHandle created;
            call.done(SKF(SKF_CreateApplication)
                          .quiet(device_.get(), &name[0], admin.data(), kScratchTries, user.data(), kScratchTries,
                                 DWORD(SECURE_ANYONE_ACCOUNT), created.receive()));
            call.with("name", hex(name)).say();
            if (call.ok() || !call.answered())
                scratch_ = name; // a call that did not return may have made it
            if (call.ok())
                say("scratch", hex(name));
            if (call.answered() && (call.code() == SAR_NO_ROOM || call.code() == SAR_REACH_MAX_CONTAINER_COUNT))
                return "no-room";
            if (!call.ok())
                return failCall("SKF_CreateApplication", call);
        }
        if (fencedStopAsked())
            return "interrupted";
        skf::ApplicationHandle application;
        {
            Call call("SKF_OpenApplication");
            call.done(SKF(SKF_OpenApplication).quiet(device_.get(), &name[0], application.receive()));
            call.with("name", hex(name)).say();
            if (!call.ok())
                return failCall("SKF_OpenApplication", call);
        }
        const auto tries = [&](const char *when, ULONG *left) {
            Call call("SKF_GetPINInfo");
            ULONG most = 0;
            BOOL isDefault = FALSE;
            call.done(SkfApi.SKF_GetPINInfo
                          ? SkfApi.SKF_GetPINInfo(application.get(), ULONG(USER_TYPE), &most, left, &isDefault)
                          : SAR_NOTINITIALIZEERR);
            call.with("when", when);
            if (call.ok())
                call.with("most", unsigned(most)).with("left", unsigned(*left));
            call.say();
            return call;
        };
        const auto verify = [&](const char *which, Pin &pin, ULONG *left) {
            Call call("SKF_VerifyPIN");
            call.done(SKF(SKF_VerifyPIN).quiet(application.get(), ULONG(USER_TYPE), pin.data(), left));
            call.with("pin", which).with("left", unsigned(*left)).say();
            return call;
        };
        ULONG leftBefore = 0, leftAfterWrong = 0, leftAfter = 0, said = 0;
        const Call first = tries("before", &leftBefore);
        if (!first.answered())
            return failCall("SKF_GetPINInfo", first);
        if (const Call right = verify("right", user, &said); !right.ok())
            return failCall("SKF_VerifyPIN", right);
        if (fencedStopAsked())
            return "interrupted";
        const Call refused = verify("wrong", wrong, &said);
        if (!refused.answered() || refused.code() != SAR_PIN_INCORRECT)
            return failCall("SKF_VerifyPIN", refused);
        const Call second = tries("after-wrong", &leftAfterWrong);
        if (!second.answered())
            return failCall("SKF_GetPINInfo", second);
        // A wrong PIN answered with no tries left while the PIN still has
        // some: the daemon would tell the user the PIN is locked.
        if (said == 0 && (!second.ok() || leftAfterWrong > 0)) {
            say("wrong-pin-without-tries", QByteArray::number(uint(leftAfterWrong)));
            return fail("SKF_VerifyPIN");
        }
        if (const Call again = verify("right", user, &said); !again.ok())
            return failCall("SKF_VerifyPIN", again);
        if (const Call last = tries("after", &leftAfter); !last.answered())
            return failCall("SKF_GetPINInfo", last);
        application.close();

        Call listed("SKF_EnumApplication");
        const std::vector<std::string> after = applications(listed);
        listed.say();
        if (!listed.ok() || std::find(after.begin(), after.end(), name) == after.end())
            return failCall("SKF_EnumApplication", listed);
        deleted_ = true;
        Call removed("SKF_DeleteApplication");
        removed.done(SKF(SKF_DeleteApplication).quiet(device_.get(), &name[0]));
        removed.with("name", hex(name)).say();
        if (!removed.ok()) {
            deleted_ = false;
            return failCall("SKF_DeleteApplication", removed);
        }
        say("deleted", hex(name) + " 0");
        Call gone("SKF_EnumApplication");
        const std::vector<std::string> left = applications(gone);
        gone.say();
        if (!gone.ok() || std::find(left.begin(), left.end(), name) != left.end())
            return failCall("SKF_EnumApplication", gone);
        return quirks() ? "quirks" : "works";
    }

    // The quirks met, by the names of the daemon's journal line; true when any.
    bool quirks()
    {
        bool any = false;
        const skf::LayoutSeen layout = skf::layoutSeen();
        if (layout.devInfoWritten != kStandardDevInfo && layout.devInfoWritten != kDevInfoWithoutReserved) {
            say("quirk", hex("DEVINFO " + std::to_string(layout.devInfoWritten) + " bytes written"));
            any = true;
        }
        for (const std::string &form : layout.listForms) {
            if (std::find(std::begin(kStandardForms), std::end(kStandardForms), form) != std::end(kStandardForms))
                continue;
            say("quirk", hex("name lists " + form));
            any = true;
        }
        for (const std::string &name : unconnectable_) {
            say("quirk", hex("a name that does not connect listed before the token: " + name));
            any = true;
        }
        return any;
    }

    std::string library_;
    const char *failedIn_ = nullptr;
    skf::DeviceHandle device_;
    DEVINFO info_ = {};
    std::string scratch_;
    bool deleted_ = false;
    bool lastHelperAnswered_ = true;
    std::vector<std::string> unconnectable_;
};

} // namespace

int runCheckLibraryChild(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string library;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--library") && i + 1 < argc)
            library = argv[++i];
    }
    Check check(library);
    const char *outcome = check.run();
    if (strcmp(outcome, "interrupted") == 0 || strcmp(outcome, "fails") == 0)
        check.deleteScratch(); // before the end line: it says what was left
    say("end", QByteArray(outcome) + (check.failedIn() ? QByteArray(" ") + check.failedIn() : QByteArray()));
    return 0;
}

} // namespace ukeyctl
