// skfsim: creates and scripts simulated SKF tokens in $SKFSIM_DIR.
// Exit status: 0 done, 1 failed (corrupt file, I/O error, wrong PIN, no room),
// 2 bad input (nothing changed).
#include "faults.h"
#include "quirks.h"
#include "store.h"
#include "text.h"
#include "token_state.h"
#include "uevent.h"

#include "skf.h"
#include "skf/library_path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace skfsim {
namespace {

// Exit codes match the usage text. kExitBadInput is only returned before the store is touched, or
// from inside a modify callback that then declines to write.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
// Used for both the user and the admin PIN of a new application when add-app gets no --retries.
constexpr uint32_t kDefaultAppRetries = 10;
// The upper bound parseNumber accepts for uevent --count. The fail command's --count is bounded by
// UINT64_MAX instead.
constexpr uint64_t kMaxEventCount = 10000;
// One hour in milliseconds, the largest plug --delay.
constexpr uint64_t kMaxListingDelayMs = 3600 * 1000;
// The largest uevent --interval in milliseconds. It fits the unsigned passed to sendUEvents.
constexpr uint64_t kMaxEventIntervalMs = 1000;
// Read by announcedFormat. run checks it before dispatching any command.
constexpr char kEventsVariable[] = "SKFSIM_UEVENTS";

// Printed for --help, -h and help. It is kept in step with the commands() table by hand, so a new
// command or option needs an entry in both.
const char kUsage[] = "usage: skfsim COMMAND [ARGUMENTS]\n"
                      "Tokens live in $SKFSIM_DIR (default /var/lib/skfsim).\n"
                      "  create NAME [--label L] [--serial S] [--devauth-key-hex HEX] [--alg-id N] [--unplugged]\n"
                      "         [--no-event]\n"
                      "  remove NAME [--no-event]\n"
                      "  plug NAME [--delay MS] [--no-event]\n"
                      "  unplug NAME [--no-event]\n"
                      "  uevent ACTION [--subsystem S] [--devtype T] [--devpath P] [--count N] [--interval MS]\n"
                      "         [--format udev|kernel] [--times]\n"
                      "  list [--json]\n"
                      "  show NAME [--json]\n"
                      "  add-app NAME APP --user-pin P --admin-pin P [--retries N]\n"
                      "  verify-pin NAME APP PIN [--admin]\n"
                      "  fail ENTRY CODE|hold|crash [--after N] [--count M]\n"
                      "  hang-at-load on|off   loading the library never returns while on\n"
                      "  clear-faults          removes every rule and the hang at load\n"
                      "  quirk NAME on|off     the library departs from the standard as vendors' libraries do:\n"
                      "                        extended-devinfo-414, aligned-devinfo-296, short-devinfo-286,\n"
                      "                        list-refused-with-indatalen, stale-first-name, ulong64,\n"
                      "                        list-without-final-empty, size-without-last-nul, size-zero-when-empty\n"
                      "  quirks                the quirks that are on, one a line\n"
                      "  library-path          where the daemon loads the token library from on this machine\n"
                      "A PIN given as '-' is read as one line from standard input.\n"
                      "With $SKFSIM_UEVENTS set to udev or kernel, create, remove, plug and unplug also\n"
                      "send the udev event of the token's USB device coming or going (not with --no-event).\n"
                      "Exit status: 0 done, 1 failed, 2 bad input (nothing changed).\n";

// Text for people: like escapeBytes, but spaces stay spaces.
std::string printable(const std::string &bytes)
{
    // Each byte goes through escapeBytes on its own, except a space, which is copied as is. For
    // example, "my token" keeps its space while every other byte is shown however escapeBytes
    // shows it alone.
    std::string out;
    for (const char c : bytes)
        out += c == ' ' ? std::string(" ") : escapeBytes(std::string(1, c));
    return out;
}

// Writes the message to standard error with the "skfsim: " prefix and hands the status back, so
// callers can report and return in one statement.
int report(int status, const std::string &message)
{
    std::cerr << "skfsim: " << message << '\n';
    return status;
}

int badInput(const std::string &message)
{
    return report(kExitBadInput, message);
}

int failed(const std::string &message)
{
    return report(kExitFailed, message);
}

struct OptionDefinition {
    const char *name;
    bool takesValue;
};

struct Arguments {
    std::vector<std::string> positional;
    // Filled by parseArguments. A repeated option keeps only the last value given.
    std::map<std::string, std::string> options; // flags map to ""

    // has is true for a flag even though its value is the empty string, so callers test flags with
    // has, not value.
    bool has(const std::string &option) const { return options.count(option) != 0; }
    std::optional<std::string> value(const std::string &option) const
    {
        auto it = options.find(option);
        return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// positionalCount is exact: parseArguments rejects both fewer and more positional words. run
// receives the store opened from $SKFSIM_DIR.
struct Command {
    const char *name;
    size_t positionalCount;
    const char *positionalNames; // for "missing argument" messages
    std::vector<OptionDefinition> options;
    int (*run)(const TokenStore &store, const Arguments &arguments);
};

const OptionDefinition *findOption(const Command &command, const std::string &name)
{
    for (const OptionDefinition &option : command.options) {
        if (name == option.name)
            return &option;
    }
    // A linear search over the command's few options, comparing the full name including the
    // leading "--".
    return nullptr;
}

// Splits the words after the command into positional arguments and options
// ("--name value" or "--name=value"). nullopt after reporting bad input.
std::optional<Arguments> parseArguments(const Command &command, int argc, char **argv)
{
    Arguments arguments;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        // Words shorter than three bytes, or not starting with "--", are positional. So "-", the
        // read-from-stdin PIN, and a bare "--" stay arguments instead of options.
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits at the first '='. "--label=a=b" gives the value "a=b", and "--label=" gives an
        // empty value.
        if (const size_t equals = word.find('='); equals != std::string::npos) {
            inlineValue = word.substr(equals + 1);
            word.resize(equals);
        }
        const OptionDefinition *option = findOption(command, word);
        if (!option) {
            badInput("unknown option " + word + " for " + command.name);
            return std::nullopt;
        }
        if (!option->takesValue && inlineValue) {
            badInput("option " + word + " takes no value");
            return std::nullopt;
        }
        // A value option without '=' takes the next word whatever it looks like. "--label
        // --serial" sets the label to "--serial".
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                badInput("missing value for " + word);
                return std::nullopt;
            }
            inlineValue = argv[++i];
        }
        // Flags store the empty string. A later repeat of an option overwrites an earlier one.
        arguments.options[word] = inlineValue.value_or("");
    }
    // Counted only after every word is read, so options may come before, between or after the
    // positional arguments.
    if (arguments.positional.size() < command.positionalCount) {
        badInput(std::string("missing argument: ") + command.name + " " + command.positionalNames);
        return std::nullopt;
    }
    if (arguments.positional.size() > command.positionalCount) {
        badInput("unexpected argument '" + arguments.positional[command.positionalCount] + "'");
        return std::nullopt;
    }
    return arguments;
}

// Checks a token name from the command line; the message names the problem.
std::optional<std::string> tokenNameProblem(const std::string &name)
{
    // The length is checked first so an overlong name gets its own message, not the general
    // bad-name one.
    if (name.size() > kMaxTokenNameLength)
        return "token name '" + name + "' too long (at most 32 bytes)";
    if (!isValidTokenName(name))
        return "bad token name '" + name + "' (printable ASCII without '/', not starting with '.')";
    return std::nullopt;
}

// Reads a PIN argument; "-" reads one line from standard input.
std::optional<std::string> pinArgument(const std::string &text, const std::string &what)
{
    std::string pin = text;
    // Only when the argument is exactly "-" is one line read; getline drops the newline. End of
    // input or a read error gives bad input, not an empty PIN.
    if (text == "-" && !std::getline(std::cin, pin)) {
        badInput("no " + what + " on standard input");
        return std::nullopt;
    }
    // The length check also applies to a PIN read from standard input.
    if (!isValidPinLength(pin.size())) {
        badInput(what + " must be 6 to 64 bytes");
        return std::nullopt;
    }
    return pin;
}

// Reports a store result that is not success; kExitOk when it is.
int storeProblem(StoreResult result, const std::string &name, const std::string &error)
{
    // Unchanged counts as success, so a modify whose callback declined to write exits 0 unless the
    // callback set its own status.
    switch (result) {
    case StoreResult::Done:
    case StoreResult::Unchanged: return kExitOk;
    case StoreResult::Missing: return badInput("unknown token '" + name + "'");
    case StoreResult::Exists: return badInput("token '" + name + "' already exists");
    // Corrupt and IoError exit 1 with the store's own error text. Any value not listed also
    // reaches failed.
    case StoreResult::Corrupt:
    case StoreResult::IoError: break;
    }
    return failed(error);
}

// Returns nullopt both when the option is absent and when its text is bad, but only the bad text
// is reported. Callers therefore check has() first or use numberOptionOr.
std::optional<uint64_t> numberOption(const Arguments &arguments, const std::string &option, uint64_t max)
{
    const auto text = arguments.value(option);
    if (!text)
        return std::nullopt;
    auto number = parseNumber(*text, max);
    if (!number)
        badInput("bad number for " + option + ": '" + *text + "'");
    return number;
}

// The number given with option, or fallback when it is not given; nullopt
// after reporting bad input.
std::optional<uint64_t> numberOptionOr(const Arguments &arguments, const std::string &option, uint64_t max,
                                       uint64_t fallback)
{
    if (!arguments.has(option))
        return fallback;
    return numberOption(arguments, option, max);
}

// Applies the options of create to a new token; false after reporting bad input.
bool applyCreateOptions(const Arguments &arguments, Token &token)
{
    // Every option is checked before the next is read, and token is still a local copy. On bad
    // input nothing reaches the store.
    if (auto label = arguments.value("--label")) {
        if (label->size() > kMaxLabelLength) {
            badInput("label too long (at most 32 bytes)");
            return false;
        }
        token.label = *label;
    }
    if (auto serial = arguments.value("--serial")) {
        if (serial->size() > kMaxSerialLength) {
            badInput("serial too long (at most 32 bytes)");
            return false;
        }
        token.serial = *serial;
    }
    if (auto keyHex = arguments.value("--devauth-key-hex")) {
        auto key = fromHex(*keyHex);
        if (!key || key->size() != kDevAuthKeyLength) {
            badInput("bad hex for --devauth-key-hex: need 32 hex digits (16 bytes)");
            return false;
        }
        token.devAuthKey = *key;
    }
    if (arguments.has("--alg-id")) {
        // Capped at UINT32_MAX, so the cast to uint32_t below never truncates.
        auto algorithm = numberOption(arguments, "--alg-id", UINT32_MAX);
        if (!algorithm)
            return false;
        token.devAuthAlgId = static_cast<uint32_t>(*algorithm);
    }
    // Tokens start plugged unless --unplugged is given.
    token.plugged = !arguments.has("--unplugged");
    return true;
}

// The udev message format that $SKFSIM_UEVENTS asks for; nullopt when unset
// or empty (no events). *bad is set for any other value.
std::optional<UEventFormat> announcedFormat(bool *bad)
{
    const char *value = std::getenv(kEventsVariable);
    *bad = false;
    // An unset or empty variable means no events and leaves *bad false. Only a non-empty value
    // that parseUEventFormat rejects sets it.
    if (!value || !*value)
        return std::nullopt;
    auto format = parseUEventFormat(value);
    *bad = !format;
    return format;
}

// Tells udev's listeners that the token's USB device was added or removed, as
// udevd would after a real plug; status is the command's own result so far.
int announce(const Arguments &arguments, const std::string &name, const char *action, int status)
{
    bool bad = false;
    const auto format = announcedFormat(&bad);
    // The status passes through unchanged when the command already failed, events are off, or
    // --no-event was given.
    if (status != kExitOk || !format || arguments.has("--no-event"))
        return status;
    // The devpath is built from the token name, so token "t1" becomes "/devices/skfsim/usb1/t1".
    // The last field, which sendEvent raises as seqnum, is seeded from the wall clock.
    const UEvent event{action, "/devices/skfsim/usb1/" + name, "usb", "usb_device", wallClockMs()};
    std::string error;
    // The store change has already been made, so a send failure exits 1 while the token stays
    // changed.
    if (!sendUEvents({event}, *format, &error))
        return failed("token '" + name + "' changed, but " + error);
    return kExitOk;
}

int createToken(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    Token token = makeToken(name);
    if (!applyCreateOptions(arguments, token))
        return kExitBadInput;
    std::string error;
    const int status = storeProblem(store.create(token, &error), name, error);
    // A token created with --unplugged sends no add event. announce also skips when create
    // reported Exists or a store error.
    return token.plugged ? announce(arguments, name, "add", status) : status;
}

int removeToken(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    // Loaded before removal because the plugged state is gone afterwards. Only a token that loaded
    // Ok and was plugged yields a remove event; a corrupt one is removed silently.
    const LoadedToken before = store.load(name);
    std::string error;
    const int status = storeProblem(store.remove(name, &error), name, error);
    const bool wasPlugged = before.status == LoadedToken::Status::Ok && before.token.plugged;
    return wasPlugged ? announce(arguments, name, "remove", status) : status;
}

// listedAfterMs: how long the library keeps a just-plugged token unlisted.
int setPlugged(const TokenStore &store, const Arguments &arguments, bool plugged, uint64_t listedAfterMs = 0)
{
    const std::string &name = arguments.positional[0];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    std::string error;
    const StoreResult result = store.modify(
        name,
        [&](Token &token) {
            // Returning false when the state already matches means a repeated plug or unplug
            // writes nothing and, by the Done check below, sends no second event.
            if (token.plugged == plugged)
                return false;
            token.plugged = plugged;
            // Plugging with a delay sets the listing time to now plus the delay: --delay 500 at
            // clock 1000 gives 1500. Unplugging, or plugging without a delay, resets it to 0.
            token.listedFromMs = plugged && listedAfterMs ? wallClockMs() + listedAfterMs : 0;
            if (!plugged)
                ++token.insertion; // connections made before the unplug stay dead
            return true;
        },
        &error);
    const int status = storeProblem(result, name, error);
    // Only an actual change is announced, with "add" for plug and "remove" for unplug.
    return result == StoreResult::Done ? announce(arguments, name, plugged ? "add" : "remove", status) : status;
}

int plugToken(const TokenStore &store, const Arguments &arguments)
{
    // The default is 0, so plug without --delay lists the token at once. A delay above one hour is
    // bad input.
    const auto delay = numberOptionOr(arguments, "--delay", kMaxListingDelayMs, 0);
    if (!delay)
        return kExitBadInput;
    return setPlugged(store, arguments, true, *delay);
}

int unplugToken(const TokenStore &store, const Arguments &arguments)
{
    return setPlugged(store, arguments, false);
}

// The device event that uevent's arguments describe; nullopt after reporting
// bad input.
std::optional<UEvent> eventArgument(const Arguments &arguments)
{
    // The default devpath ends in "1-1", unlike the per-token paths that announce builds. An
    // action that is empty or contains '@' is rejected.
    UEvent event{arguments.positional[0], "/devices/skfsim/usb1/1-1", "usb", "usb_device", wallClockMs()};
    if (event.action.empty() || event.action.find('@') != std::string::npos) {
        badInput("bad action '" + event.action + "'");
        return std::nullopt;
    }
    // value_or keeps each default when the option is absent. "--subsystem=" gives an empty value,
    // which the next check rejects; an empty devtype is allowed.
    event.subsystem = arguments.value("--subsystem").value_or(event.subsystem);
    event.devtype = arguments.value("--devtype").value_or(event.devtype);
    event.devpath = arguments.value("--devpath").value_or(event.devpath);
    if (event.subsystem.empty() || event.devpath.empty() || event.devpath[0] != '/') {
        badInput("--subsystem must not be empty and --devpath must start with '/'");
        return std::nullopt;
    }
    return event;
}

// --format, or $SKFSIM_UEVENTS, or udev's; nullopt after reporting bad input.
std::optional<UEventFormat> formatArgument(const Arguments &arguments)
{
    const auto text = arguments.value("--format");
    if (!text) {
        bool bad = false; // checked before any command runs
        // Falls back to the environment's format, then to udev's when the variable is unset or
        // empty.
        return announcedFormat(&bad).value_or(UEventFormat::Udev);
    }
    const auto format = parseUEventFormat(*text);
    if (!format)
        badInput("bad event format '" + *text + "': udev or kernel");
    return format;
}

// Sends COUNT udev events of any device, as a hub or another device would.
int sendEvent(const TokenStore &, const Arguments &arguments)
{
    auto event = eventArgument(arguments);
    if (!event)
        return kExitBadInput;
    const auto format = formatArgument(arguments);
    if (!format)
        return kExitBadInput;
    const auto count = numberOptionOr(arguments, "--count", kMaxEventCount, 1);
    if (!count)
        return kExitBadInput;
    // parseNumber accepts 0, so zero is refused separately. The message repeats the kMaxEventCount
    // range.
    if (*count == 0)
        return badInput("--count must be 1 to 10000");
    const auto interval = numberOptionOr(arguments, "--interval", kMaxEventIntervalMs, 0);
    if (!interval)
        return kExitBadInput;
    std::vector<UEvent> events;
    // Copies get consecutive sequence numbers from the seed. --count 3 with seed s sends s, s+1
    // and s+2.
    for (uint64_t i = 0; i < *count; ++i) {
        events.push_back(*event);
        event->seqnum++;
    }
    std::string error;
    std::vector<uint64_t> sentAtMs;
    // Send times are collected only with --times and printed after all events are sent, one line
    // per event in sending order.
    if (!sendUEvents(events, *format, &error, unsigned(*interval), arguments.has("--times") ? &sentAtMs : nullptr))
        return failed(error);
    for (const uint64_t ms : sentAtMs)
        std::cout << "sent at " << ms << '\n';
    return kExitOk;
}

std::string tokenSummaryJson(const Token &token)
{
    // Strings go through jsonString; plugged is a bare JSON boolean.
    return "{\"name\":" + jsonString(token.name) + ",\"label\":" + jsonString(token.label)
           + ",\"serial\":" + jsonString(token.serial) + ",\"plugged\":" + (token.plugged ? "true" : "false") + "}";
}

int listTokens(const TokenStore &store, const Arguments &arguments)
{
    const bool json = arguments.has("--json");
    int status = kExitOk;
    std::vector<std::string> entries;
    for (const std::string &name : store.tokenNames()) {
        const LoadedToken loaded = store.load(name);
        // A token that fails to load is reported on standard error and skipped. The others are
        // still listed, but the exit status becomes 1.
        if (loaded.status != LoadedToken::Status::Ok) {
            status = failed(loaded.error);
            continue;
        }
        const Token &token = loaded.token;
        // Output is buffered until all tokens are loaded, so every error reaches standard error
        // before any listing. Text lines are tab-separated: name, plugged state, serial, label.
        entries.push_back(json ? tokenSummaryJson(token)
                               : printable(token.name) + "\t" + (token.plugged ? "plugged" : "unplugged") + "\t"
                                     + printable(token.serial) + "\t" + printable(token.label));
    }
    if (!json) {
        for (const std::string &entry : entries)
            std::cout << entry << '\n';
        return status;
    }
    std::cout << "{\"tokens\":[";
    for (size_t i = 0; i < entries.size(); ++i)
        std::cout << (i ? "," : "") << entries[i];
    std::cout << "]}\n";
    return status;
}

std::string pinJson(const char *role, const PinRecord &pin)
{
    // Each fragment begins with a comma, so it must follow an existing member. Role "user" with 10
    // of 10 left gives ,"user_retry_limit":10,"user_retries_left":10,"user_locked":false.
    const std::string prefix = std::string(",\"") + role;
    return prefix + "_retry_limit\":" + std::to_string(pin.maxRetries) + prefix + "_retries_left\":"
           + std::to_string(pin.retriesLeft) + prefix + "_locked\":" + (pin.locked() ? "true" : "false");
}

void showJson(const Token &token)
{
    // Unlike list --json, this includes the manufacturer, the listing time as raw milliseconds and
    // the device key as a quoted hex string.
    std::cout << "{\"name\":" << jsonString(token.name) << ",\"label\":" << jsonString(token.label)
              << ",\"serial\":" << jsonString(token.serial) << ",\"manufacturer\":" << jsonString(token.manufacturer)
              << ",\"plugged\":" << (token.plugged ? "true" : "false") << ",\"listed_from_ms\":" << token.listedFromMs
              << ",\"devauth_alg_id\":" << token.devAuthAlgId << ",\"devauth_key_hex\":\"" << toHex(token.devAuthKey)
              << "\",\"applications\":[";
    for (size_t i = 0; i < token.apps.size(); ++i) {
        const Application &app = token.apps[i];
        std::cout << (i ? "," : "") << "{\"name\":" << jsonString(app.name)
                  << ",\"create_file_rights\":" << app.createFileRights << pinJson("user", app.user)
                  << pinJson("admin", app.admin) << "}";
    }
    std::cout << "]}\n";
}

std::string pinText(const PinRecord &pin)
{
    // Retries left come before the limit: "3/10 left", with ", locked" added when locked() holds.
    return std::to_string(pin.retriesLeft) + "/" + std::to_string(pin.maxRetries) + " left"
           + (pin.locked() ? ", locked" : "");
}

void showText(const Token &token)
{
    std::cout << "token " << printable(token.name) << '\n'
              << "  label: " << printable(token.label) << '\n'
              << "  serial: " << printable(token.serial) << '\n'
              << "  manufacturer: " << printable(token.manufacturer) << '\n'
              << "  plugged: " << (token.plugged ? "yes" : "no") << '\n'
              << "  device authentication: algorithm " << hex32(token.devAuthAlgId) << ", key "
              << toHex(token.devAuthKey) << '\n'
              << "  applications: " << token.apps.size() << '\n';
    for (const Application &app : token.apps) {
        std::cout << "  app " << printable(app.name) << ": user PIN " << pinText(app.user) << "; admin PIN "
                  << pinText(app.admin) << "; rights " << hex32(app.createFileRights) << '\n';
    }
}

int showToken(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    const LoadedToken loaded = store.load(name);
    // A missing token is bad input with exit 2; a corrupt one exits 1 with the store's error.
    if (loaded.status == LoadedToken::Status::Missing)
        return badInput("unknown token '" + name + "'");
    if (loaded.status == LoadedToken::Status::Corrupt)
        return failed(loaded.error);
    if (arguments.has("--json"))
        showJson(loaded.token);
    else
        showText(loaded.token);
    return kExitOk;
}

std::optional<std::string> appNameProblem(const std::string &app)
{
    if (!isValidAppName(app))
        return "application name '" + app + "' must be 1 to 48 bytes";
    return std::nullopt;
}

int addApplication(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    const std::string &appName = arguments.positional[1];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    if (auto problem = appNameProblem(appName))
        return badInput(*problem);
    // Both PINs are required even though they are given as options. has() is checked first, so the
    // dereferences below cannot meet an empty optional.
    if (!arguments.has("--user-pin") || !arguments.has("--admin-pin"))
        return badInput("add-app needs --user-pin and --admin-pin");
    // When both PINs are "-", the user PIN is read from the first line of standard input and the
    // admin PIN from the second.
    const auto userPin = pinArgument(*arguments.value("--user-pin"), "user PIN");
    if (!userPin)
        return kExitBadInput;
    const auto adminPin = pinArgument(*arguments.value("--admin-pin"), "admin PIN");
    if (!adminPin)
        return kExitBadInput;
    uint64_t retries = kDefaultAppRetries;
    if (arguments.has("--retries")) {
        // Capped at UINT32_MAX before isValidRetryCount, so the casts below keep the value. The
        // same count is used for both PINs.
        const auto given = numberOption(arguments, "--retries", UINT32_MAX);
        if (!given)
            return kExitBadInput;
        if (!isValidRetryCount(*given))
            return badInput("--retries must be 1 to 255");
        retries = *given;
    }
    // Built before the store is opened, so bad input never reaches modify.
    const Application app = makeApplication(appName, *adminPin, static_cast<uint32_t>(retries), *userPin,
                                            static_cast<uint32_t>(retries), SECURE_ANYONE_ACCOUNT);
    int status = kExitOk;
    std::string error;
    const StoreResult result = store.modify(
        name,
        [&](Token &token) {
            // A duplicate name is bad input with exit 2, a full token exits 1. Both return false,
            // so nothing is written, and the status is carried out of the callback.
            if (token.findApp(appName)) {
                status = badInput("application '" + appName + "' already exists on '" + name + "'");
                return false;
            }
            if (token.apps.size() >= kMaxAppsPerToken) {
                status = failed("no room for another application on '" + name + "' (at most 8)");
                return false;
            }
            token.apps.push_back(app);
            return true;
        },
        &error);
    const int problem = storeProblem(result, name, error);
    // A store error takes precedence over the callback's status. When the callback declined, the
    // store result is success and its status is returned.
    return problem != kExitOk ? problem : status;
}

int verifyPin(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    const std::string &appName = arguments.positional[1];
    if (auto problem = tokenNameProblem(name))
        return badInput(*problem);
    if (auto problem = appNameProblem(appName))
        return badInput(*problem);
    const auto pin = pinArgument(arguments.positional[2], "PIN");
    if (!pin)
        return kExitBadInput;
    const bool admin = arguments.has("--admin");
    std::optional<PinCheck> check;
    uint32_t left = 0;
    std::string error;
    const StoreResult result = store.modify(
        name,
        [&](Token &token) {
            Application *app = token.findApp(appName);
            if (!app)
                return false;
            // --admin checks the admin PIN; otherwise the user PIN is checked.
            PinRecord &record = admin ? app->admin : app->user;
            const uint32_t before = record.retriesLeft;
            check = checkPin(record, *pin);
            left = record.retriesLeft;
            // The token is written only when the retry counter moved. A wrong PIN that uses up a
            // retry is saved, while a check that leaves the counter unchanged writes nothing.
            return left != before;
        },
        &error);
    if (const int problem = storeProblem(result, name, error); problem != kExitOk)
        return problem;
    // check stays empty only when the callback found no such application, which tells that case
    // apart from a failed PIN.
    if (!check)
        return badInput("unknown application '" + appName + "' on '" + name + "'");
    if (*check == PinCheck::Locked)
        return failed("PIN of '" + appName + "' is locked");
    if (*check == PinCheck::Incorrect)
        return failed("wrong PIN for '" + appName + "', " + std::to_string(left) + " retries left");
    std::cout << "PIN accepted\n";
    return kExitOk;
}

bool isEntryPoint(const std::string &name)
{
// SKF_ENTRY_POINTS is expanded with a macro that makes each entry name a string literal, giving an
// array of every name in that list.
#define SKFSIM_ENTRY_NAME(entry) #entry,
    static const char *const kEntryPoints[] = {SKF_ENTRY_POINTS(SKFSIM_ENTRY_NAME)};
#undef SKFSIM_ENTRY_NAME
    // The match is exact and case-sensitive, so short names such as EnumDev are refused.
    return std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) != std::end(kEntryPoints);
}

int setFault(const TokenStore &store, const Arguments &arguments)
{
    FaultRule rule;
    // A rule starts from FaultRule's defaults. --after and --count replace them only when given.
    rule.entry = arguments.positional[0];
    if (!isEntryPoint(rule.entry))
        return badInput("unknown entry point '" + rule.entry + "' (give the full name, SKF_EnumDev)");
    const std::string &action = arguments.positional[1];
    // parseFaultAction fills in the rule's action from the CODE argument.
    if (!parseFaultAction(action, rule))
        return badInput("bad code '" + action + "': decimal, 0x-hex, hold or crash");
    if (arguments.has("--after")) {
        const auto after = numberOption(arguments, "--after", UINT64_MAX);
        if (!after)
            return kExitBadInput;
        rule.after = *after;
    }
    if (arguments.has("--count")) {
        rule.count = numberOption(arguments, "--count", UINT64_MAX);
        if (!rule.count)
            return kExitBadInput;
        // Zero passes parseNumber but is refused here, so a rule given a count always covers at
        // least one call.
        if (*rule.count == 0)
            return badInput("--count must be at least 1");
    }
    std::string error;
    if (!setFaultRule(store.dir(), rule, &error))
        return failed(error);
    return kExitOk;
}

int clearFaults(const TokenStore &store, const Arguments &)
{
    std::string error;
    // The || stops at the first failure, so when clearing the rules fails, the hang-at-load
    // setting is left as it was.
    if (!clearFaultRules(store.dir(), &error) || !setHangAtLoad(store.dir(), false, &error))
        return failed(error);
    return kExitOk;
}

int hangAtLoad(const TokenStore &store, const Arguments &arguments)
{
    const std::string &word = arguments.positional[0];
    // Only lowercase "on" and "off" are accepted.
    if (word != "on" && word != "off")
        return badInput("bad word '" + word + "' for hang-at-load: on or off");
    std::string error;
    if (!setHangAtLoad(store.dir(), word == "on", &error))
        return failed(error);
    return kExitOk;
}

int switchQuirk(const TokenStore &store, const Arguments &arguments)
{
    const std::string &name = arguments.positional[0];
    // The name must be one that parseQuirk knows, as listed in the usage text.
    const auto quirk = parseQuirk(name);
    if (!quirk)
        return badInput("unknown quirk '" + name + "' (see skfsim --help)");
    const std::string &word = arguments.positional[1];
    if (word != "on" && word != "off")
        return badInput("bad word '" + word + "' for quirk: on or off");
    std::string error;
    if (!setQuirk(store.dir(), *quirk, word == "on", &error))
        return failed(error);
    return kExitOk;
}

int listQuirks(const TokenStore &store, const Arguments &)
{
    std::set<Quirk> quirks;
    std::string error;
    if (!loadQuirks(store.dir(), quirks, &error))
        return failed(error);
    // Output follows allQuirks() order, not the set's order, and names only the quirks that are
    // on.
    for (const QuirkInfo &info : allQuirks())
        if (quirks.count(info.quirk))
            std::cout << info.name << '\n';
    return kExitOk;
}

// The path of the daemon's table for this machine's architecture: where
// scripts/sandbox puts the simulated token library.
int printLibraryPath(const TokenStore &, const Arguments &)
{
    const std::string path = libraryPathForThisMachine();
    // An empty path means this architecture has no entry, which exits 1 rather than printing a
    // blank line.
    if (path.empty())
        return failed("no token library path for this machine's architecture");
    std::cout << path << '\n';
    return kExitOk;
}

const std::vector<Command> &commands()
{
    // Built once on first use. find_if in run takes the first entry with a matching name, so names
    // must be unique.
    static const std::vector<Command> table = {
        {"create",
         1,
         "NAME",
         {{"--label", true},
          {"--serial", true},
          {"--devauth-key-hex", true},
          {"--alg-id", true},
          {"--unplugged", false},
          {"--no-event", false}},
         createToken},
        {"remove", 1, "NAME", {{"--no-event", false}}, removeToken},
        {"plug", 1, "NAME", {{"--delay", true}, {"--no-event", false}}, plugToken},
        {"unplug", 1, "NAME", {{"--no-event", false}}, unplugToken},
        {"uevent",
         1,
         "ACTION",
         {{"--subsystem", true},
          {"--devtype", true},
          {"--devpath", true},
          {"--count", true},
          {"--interval", true},
          {"--format", true},
          {"--times", false}},
         sendEvent},
        {"list", 0, "", {{"--json", false}}, listTokens},
        {"show", 1, "NAME", {{"--json", false}}, showToken},
        {"add-app", 2, "NAME APP", {{"--user-pin", true}, {"--admin-pin", true}, {"--retries", true}}, addApplication},
        {"verify-pin", 3, "NAME APP PIN", {{"--admin", false}}, verifyPin},
        {"fail", 2, "ENTRY CODE", {{"--after", true}, {"--count", true}}, setFault},
        {"clear-faults", 0, "", {}, clearFaults},
        {"hang-at-load", 1, "on|off", {}, hangAtLoad},
        {"library-path", 0, "", {}, printLibraryPath},
        {"quirk", 2, "NAME on|off", {}, switchQuirk},
        {"quirks", 0, "", {}, listQuirks},
    };
    return table;
}

int run(int argc, char **argv)
{
    // argv[1] is the command. Everything after it goes to parseArguments.
    if (argc < 2)
        return badInput("missing command (see skfsim --help)");
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    const auto &table = commands();
    auto command =
        std::find_if(table.begin(), table.end(), [&](const Command &candidate) { return name == candidate.name; });
    if (command == table.end())
        return badInput("unknown command '" + name + "' (see skfsim --help)");
    const auto arguments = parseArguments(*command, argc - 2, argv + 2);
    if (!arguments)
        return kExitBadInput;
    bool badFormat = false;
    // Checked for every command, including list and show, so a bad $SKFSIM_UEVENTS refuses all
    // commands with exit 2 before the store is opened.
    announcedFormat(&badFormat);
    if (badFormat)
        return badInput(std::string("$") + kEventsVariable + " must be udev, kernel or empty");
    // The store is opened on the directory named by the environment only after all argument checks
    // have passed.
    return command->run(TokenStore(directoryFromEnvironment()), *arguments);
}

} // namespace
} // namespace skfsim

int main(int argc, char **argv)
{
    // The process exit status is run's: 0, 1 or 2.
    return skfsim::run(argc, argv);
}
