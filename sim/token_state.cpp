// A token file parsed and written back, with salted PIN hashes, and the checks each change to the token must pass.
#include "token_state.h"

#include "crypto.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <sstream>

#include "skf.h"

namespace skfsim {
namespace {

// First line of every token file: parse rejects a file whose first line differs from it in any
// byte, and serializeToken writes it first.
constexpr char kFileMagic[] = "skfsim-token 1";
// Salt size for new PIN records only; parsePin accepts any non-empty salt, so a file with another
// salt length still loads.
constexpr size_t kSaltLength = 16;
// Random byte count for each new token instance and each new application id.
constexpr size_t kIdLength = 8;

// The salt goes before the PIN, as PinRecord::hash is documented; swapping the order would make
// every stored hash fail to match.
std::string pinHash(std::string_view salt, std::string_view pin)
{
    std::string input(salt);
    input.append(pin);
    return sha256(input);
}

// Writes the words in the order parsePin reads them: role, max=, left=, salt=, sha256=, with
// decimal counts and lower-case hex bytes.
std::string pinLine(const char *role, const PinRecord &pin)
{
    std::ostringstream line;
    line << "pin " << role << " max=" << pin.maxRetries << " left=" << pin.retriesLeft << " salt=" << toHex(pin.salt)
         << " sha256=" << toHex(pin.hash) << '\n';
    return line.str();
}

// Splits "key rest" at the first space.
std::pair<std::string_view, std::string_view> splitKey(std::string_view line)
{
    const size_t space = line.find(' ');
    // With no space the whole line is the key and the value is empty, so a bare key reaches
    // parseLine with an empty value.
    if (space == std::string_view::npos)
        return {line, {}};
    return {line.substr(0, space), line.substr(space + 1)};
}

// Splits on single spaces without merging runs: "a  b" gives "a", "" and "b", so a doubled space
// changes the word count that parseApp and parsePin check.
std::vector<std::string_view> splitWords(std::string_view text)
{
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        words.push_back(text.substr(0, space));
        if (space == std::string_view::npos)
            break;
        text.remove_prefix(space + 1);
    }
    return words;
}

// Reads "key=value" when the word has that key.
std::optional<std::string_view> field(std::string_view word, std::string_view key)
{
    // The word must be longer than the key so that word[key.size()] is in range; "id=" passes with
    // an empty value, which the callers then reject.
    if (word.size() <= key.size() || word.substr(0, key.size()) != key || word[key.size()] != '=')
        return std::nullopt;
    return word.substr(key.size() + 1);
}

// False when the key is missing or its value is not a number; out is written only on success.
bool numberField(std::string_view word, std::string_view key, uint64_t &out)
{
    const auto text = field(word, key);
    const auto number = text ? parseNumber(*text, UINT64_MAX) : std::nullopt;
    if (!number)
        return false;
    out = *number;
    return true;
}

bool bytesField(std::string_view word, std::string_view key, std::string &out)
{
    const auto text = field(word, key);
    auto bytes = text ? fromHex(*text) : std::nullopt;
    if (!bytes)
        return false;
    out = std::move(*bytes);
    return true;
}

// Parses the fields of the file one line at a time; the first problem wins.
class TokenParser
{
public:
    std::optional<Token> parse(std::string_view text);
    const std::string &error() const { return error_; }

private:
    // Keeps only the first message, prefixed with the current line number, and always returns
    // false so that callers can write return fail(...).
    bool fail(const std::string &message)
    {
        if (error_.empty())
            error_ = "line " + std::to_string(lineNumber_) + ": " + message;
        return false;
    }
    bool parseLine(std::string_view key, std::string_view value);
    bool parseText(std::string_view value, size_t maxLength, std::string &out);
    bool parseApp(std::string_view value);
    bool parsePin(std::string_view value);
    bool checkComplete();

    // Filled line by line and handed out only after checkComplete passes.
    Token token_;
    std::string error_;
    size_t lineNumber_ = 0;
    // Keys other than app and pin seen so far; used both to refuse repeats and, in checkComplete,
    // to find required keys that never came.
    std::vector<std::string> seenKeys_;
    // Set by the 'end' line: any line after it fails, and a file that never sets it fails.
    bool ended_ = false;
};

// The length limit applies to the decoded bytes, not to the escaped text, so an escape of four
// characters counts as one byte.
bool TokenParser::parseText(std::string_view value, size_t maxLength, std::string &out)
{
    auto text = unescapeBytes(value);
    if (!text)
        return fail("bad escaped text");
    if (text->size() > maxLength)
        return fail("text longer than " + std::to_string(maxLength) + " bytes");
    out = *text;
    return true;
}

// An app line opens a new application; the pin lines that follow attach to it, because parsePin
// always uses the last application.
bool TokenParser::parseApp(std::string_view value)
{
    const auto words = splitWords(value);
    if (words.size() != 3)
        return fail("app line needs a name, id= and rights=");
    auto name = unescapeBytes(words[0]);
    if (!name || !isValidAppName(*name))
        return fail("bad application name");
    if (token_.findApp(*name))
        return fail("application listed twice");
    Application app;
    uint64_t rights = 0;
    // rights is read as 64 bits and bounded here, so the cast below keeps the whole value.
    if (!bytesField(words[1], "id", app.id) || app.id.empty() || !numberField(words[2], "rights", rights)
        || rights > UINT32_MAX)
        return fail("bad application id or rights");
    app.name = *name;
    app.createFileRights = static_cast<uint32_t>(rights);
    token_.apps.push_back(app);
    return true;
}

bool TokenParser::parsePin(std::string_view value)
{
    // Pin lines belong to the most recent app line, so one that comes before any app line has
    // nothing to attach to.
    if (token_.apps.empty())
        return fail("pin line before any app line");
    const auto words = splitWords(value);
    if (words.size() != 5)
        return fail("pin line needs a role, max=, left=, salt= and sha256=");
    Application &app = token_.apps.back();
    PinRecord *pin = words[0] == "admin" ? &app.admin : words[0] == "user" ? &app.user : nullptr;
    if (!pin)
        return fail("pin role must be admin or user");
    // An empty hash marks a role not given yet: a new Application has empty hashes, and a parsed
    // hash is always 32 bytes.
    if (!pin->hash.empty())
        return fail("pin role given twice");
    uint64_t max = 0;
    uint64_t left = 0;
    // isValidRetryCount bounds max to 255, so both casts below keep their values; left may be 0,
    // which loads the record already locked.
    if (!numberField(words[1], "max", max) || !numberField(words[2], "left", left) || !isValidRetryCount(max)
        || left > max)
        return fail("bad retry counts");
    // The hash must be 32 bytes, the size of a SHA-256 digest, or no PIN could ever match it in
    // checkPin.
    if (!bytesField(words[3], "salt", pin->salt) || pin->salt.empty() || !bytesField(words[4], "sha256", pin->hash)
        || pin->hash.size() != 32)
        return fail("bad salt or hash");
    pin->maxRetries = static_cast<uint32_t>(max);
    pin->retriesLeft = static_cast<uint32_t>(left);
    return true;
}

// app and pin may repeat and are dispatched before the repeat check; every other key is allowed
// once and is recorded before its value is checked.
bool TokenParser::parseLine(std::string_view key, std::string_view value)
{
    if (key == "app")
        return parseApp(value);
    if (key == "pin")
        return parsePin(value);
    if (std::find(seenKeys_.begin(), seenKeys_.end(), key) != seenKeys_.end())
        return fail("'" + std::string(key) + "' given twice");
    seenKeys_.emplace_back(key);
    if (key == "name")
        return parseText(value, kMaxTokenNameLength, token_.name);
    if (key == "label")
        return parseText(value, kMaxLabelLength, token_.label);
    if (key == "serial")
        return parseText(value, kMaxSerialLength, token_.serial);
    if (key == "manufacturer")
        return parseText(value, kMaxManufacturerLength, token_.manufacturer);
    if (key == "plugged") {
        if (value != "yes" && value != "no")
            return fail("plugged must be yes or no");
        token_.plugged = value == "yes";
        return true;
    }
    if (key == "instance") {
        auto bytes = fromHex(value);
        if (!bytes || bytes->empty())
            return fail("bad instance");
        token_.instance = *bytes;
        return true;
    }
    if (key == "insertion") {
        auto number = parseNumber(value, UINT64_MAX);
        if (!number)
            return fail("bad insertion count");
        token_.insertion = *number;
        return true;
    }
    // Optional: checkComplete does not require it, and a missing line leaves listedFromMs at 0,
    // meaning no delay; serializeToken omits it when it is 0, so a written file reads back the
    // same.
    if (key == "listed-from") {
        auto number = parseNumber(value, UINT64_MAX);
        if (!number)
            return fail("bad listed-from time");
        token_.listedFromMs = *number;
        return true;
    }
    if (key == "devauth-alg") {
        // Bounded to 32 bits so the cast keeps the value; this also reads the 0x-hex form that
        // hex32 writes.
        auto number = parseNumber(value, UINT32_MAX);
        if (!number)
            return fail("bad devauth-alg");
        token_.devAuthAlgId = static_cast<uint32_t>(*number);
        return true;
    }
    if (key == "devauth-key") {
        auto bytes = fromHex(value);
        // kDevAuthKeyLength raw bytes, which is twice as many hex digits in the file.
        if (!bytes || bytes->size() != kDevAuthKeyLength)
            return fail("devauth-key must be 16 bytes of hex");
        token_.devAuthKey = *bytes;
        return true;
    }
    return fail("unknown key '" + std::string(key) + "'");
}

// Runs only after 'end', when every line is in: an application's pin lines come after its app
// line, so whether both PINs are present can only be checked here.
bool TokenParser::checkComplete()
{
    for (const char *key : {"name", "label", "serial", "manufacturer", "plugged", "instance", "insertion",
                            "devauth-alg", "devauth-key"}) {
        if (std::find(seenKeys_.begin(), seenKeys_.end(), key) == seenKeys_.end())
            return fail(std::string("missing '") + key + "'");
    }
    if (!isValidTokenName(token_.name))
        return fail("bad token name");
    if (token_.apps.size() > kMaxAppsPerToken)
        return fail("more than 8 applications");
    for (const Application &app : token_.apps) {
        if (app.admin.hash.empty() || app.user.hash.empty())
            return fail("application without both PINs");
    }
    return true;
}

// Each line must end in '\n', the first must be the magic line and 'end' must be the last; on the
// first failure the parse returns nullopt and error_ names that line.
std::optional<Token> TokenParser::parse(std::string_view text)
{
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            ++lineNumber_;
            fail("last line not ended");
            return std::nullopt;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lineNumber_;
        if (ended_) {
            fail("text after 'end'");
            return std::nullopt;
        }
        if (first) {
            first = false;
            if (line != kFileMagic) {
                fail("not a token file");
                return std::nullopt;
            }
            continue;
        }
        if (line == "end") {
            ended_ = true;
            continue;
        }
        // A blank line gives an empty key, which fails in parseLine as an unknown key.
        const auto [key, value] = splitKey(line);
        if (!parseLine(key, value))
            return std::nullopt;
    }
    if (!ended_) {
        fail("file ends before 'end'");
        return std::nullopt;
    }
    if (!checkComplete())
        return std::nullopt;
    return token_;
}

} // namespace

// Returns a pointer into apps by exact byte comparison; it stays valid only until apps grows or
// loses an element, as it does in removeApp.
Application *Token::findApp(std::string_view appName)
{
    auto it = std::find_if(apps.begin(), apps.end(), [&](const Application &app) { return app.name == appName; });
    return it == apps.end() ? nullptr : &*it;
}

// Same search as findApp, but by raw id bytes; returns the first match.
Application *Token::findAppById(std::string_view appId)
{
    auto it = std::find_if(apps.begin(), apps.end(), [&](const Application &app) { return app.id == appId; });
    return it == apps.end() ? nullptr : &*it;
}

// Removes the first application with that name, and returns false when there is none; a parsed
// token never holds two with one name, because parseApp refuses duplicates.
bool Token::removeApp(std::string_view appName)
{
    auto it = std::find_if(apps.begin(), apps.end(), [&](const Application &app) { return app.name == appName; });
    if (it == apps.end())
        return false;
    apps.erase(it);
    return true;
}

Token makeToken(const std::string &name)
{
    Token token;
    token.name = name;
    token.label = kDefaultLabel;
    // Eight random bytes give 16 hex characters, upper-cased below and within kMaxSerialLength.
    token.serial = toHex(randomBytes(8));
    std::transform(token.serial.begin(), token.serial.end(), token.serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    token.manufacturer = kDefaultManufacturer;
    token.plugged = true;
    token.instance = randomBytes(kIdLength);
    token.insertion = 0;
    token.devAuthAlgId = SGD_SM4_ECB;
    token.devAuthKey = kDefaultDevAuthKey;
    return token;
}

// Each PIN gets its own record and its own random salt through makePinRecord; lengths and retry
// counts are not checked here.
Application makeApplication(const std::string &name, std::string_view adminPin, uint32_t adminRetries,
                            std::string_view userPin, uint32_t userRetries, uint32_t createFileRights)
{
    Application app;
    app.name = name;
    app.id = randomBytes(kIdLength);
    app.createFileRights = createFileRights;
    app.admin = makePinRecord(adminPin, adminRetries);
    app.user = makePinRecord(userPin, userRetries);
    return app;
}

// The system clock, because listedFromMs holds an absolute time in milliseconds since the epoch.
uint64_t wallClockMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// An unplugged token is never listed; for a plugged one, listedFromMs 0 means no delay, and
// otherwise, for example, 1000 lists it from wall time 1000 ms onward.
bool isListed(const Token &token)
{
    return token.plugged && (token.listedFromMs == 0 || wallClockMs() >= token.listedFromMs);
}

// Allows 1 to 32 printable ASCII bytes, space included, except '/' and a leading '.': "key 1"
// passes, ".hidden" and "a/b" fail, and bytes above 0x7E fail whether char is signed or not.
bool isValidTokenName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxTokenNameLength || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '/'; });
}

// Unlike token names, spaces and non-ASCII bytes are allowed; only NUL is refused.
bool isValidAppName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxAppNameLength && name.find('\0') == std::string_view::npos;
}

bool isValidPinLength(size_t length)
{
    return length >= kMinPinLength && length <= kMaxPinLength;
}

// Takes 64 bits so that a parsed count can be checked before it is narrowed to 32.
bool isValidRetryCount(uint64_t count)
{
    return count >= kMinRetryCount && count <= kMaxRetryCount;
}

// Starts with every retry left; each call draws a fresh salt, so making a record again for the
// same PIN stores a new hash.
PinRecord makePinRecord(std::string_view pin, uint32_t maxRetries)
{
    PinRecord record;
    record.maxRetries = maxRetries;
    record.retriesLeft = maxRetries;
    record.salt = randomBytes(kSaltLength);
    record.hash = pinHash(record.salt, pin);
    return record;
}

PinCheck checkPin(PinRecord &record, std::string_view pin)
{
    // Returns before any hashing, so the count of a locked record stays at 0 and cannot wrap.
    if (record.locked())
        return PinCheck::Locked;
    const std::string hash = pinHash(record.salt, pin);
    if (!hash.empty() && equalInConstantTime(hash, record.hash)) {
        // A right PIN restores the full count: with max 3, two failures leave 1, and a success
        // brings it back to 3.
        record.retriesLeft = record.maxRetries;
        return PinCheck::Accepted;
    }
    // retriesLeft is above 0 here, because locked records returned early; reaching 0 reports
    // Locked on this very attempt, so with 1 left a wrong PIN returns Locked, not Incorrect.
    --record.retriesLeft;
    return record.locked() ? PinCheck::Locked : PinCheck::Incorrect;
}

// Each app line is followed by its admin and user pin lines, so parsePin attaches them to the
// right application when the file is read back.
std::string serializeToken(const Token &token)
{
    std::ostringstream out;
    out << kFileMagic << '\n'
        << "name " << escapeBytes(token.name) << '\n'
        << "label " << escapeBytes(token.label) << '\n'
        << "serial " << escapeBytes(token.serial) << '\n'
        << "manufacturer " << escapeBytes(token.manufacturer) << '\n'
        << "plugged " << (token.plugged ? "yes" : "no") << '\n'
        << "instance " << toHex(token.instance) << '\n'
        << "insertion " << token.insertion << '\n';
    if (token.listedFromMs != 0)
        out << "listed-from " << token.listedFromMs << '\n';
    // The algorithm id, like the rights below, is written as 0x-hex, which parseNumber reads back.
    out << "devauth-alg " << hex32(token.devAuthAlgId) << '\n' << "devauth-key " << toHex(token.devAuthKey) << '\n';
    for (const Application &app : token.apps) {
        out << "app " << escapeBytes(app.name) << " id=" << toHex(app.id) << " rights=" << hex32(app.createFileRights)
            << '\n'
            << pinLine("admin", app.admin) << pinLine("user", app.user);
    }
    out << "end\n";
    return out.str();
}

// error may be null; it is written only when parsing fails.
std::optional<Token> parseToken(std::string_view text, std::string *error)
{
    TokenParser parser;
    auto token = parser.parse(text);
    if (!token && error)
        *error = parser.error();
    return token;
}

} // namespace skfsim
