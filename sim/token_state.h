// The state of one simulated token, as kept in its file, and the rules that
// every change to it follows (limits, PIN checks).
#ifndef SKFSIM_TOKEN_STATE_H
#define SKFSIM_TOKEN_STATE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skfsim {

// Limits of the simulated token; a real token has limits of the same kind.
constexpr size_t kMaxTokenNameLength = 32;
constexpr size_t kMaxLabelLength = 32;
constexpr size_t kMaxSerialLength = 32;
constexpr size_t kMaxManufacturerLength = 63;
constexpr size_t kMaxAppNameLength = 48;
constexpr size_t kMaxAppsPerToken = 8;
constexpr size_t kMinPinLength = 6;
constexpr size_t kMaxPinLength = 64;
constexpr uint32_t kMinRetryCount = 1;
constexpr uint32_t kMaxRetryCount = 255;
constexpr size_t kDevAuthKeyLength = 16;

constexpr char kDefaultLabel[] = "UKey Sim";
constexpr char kDefaultManufacturer[] = "skfsim";
constexpr char kDefaultDevAuthKey[] = "7306158249617302";

struct PinRecord {
    uint32_t maxRetries = 0;
    uint32_t retriesLeft = 0;
    std::string salt; // raw bytes
    std::string hash; // raw bytes: SHA-256 of salt followed by the PIN

    bool locked() const { return retriesLeft == 0; }
};

struct Application {
    std::string name;
    std::string id; // random, new for every application created
    uint32_t createFileRights = 0;
    PinRecord admin;
    PinRecord user;
};

struct Token {
    std::string name;
    std::string label;
    std::string serial;
    std::string manufacturer;
    bool plugged = true;
    std::string instance;   // random, new for every token created
    uint64_t insertion = 0; // raised at each unplug: a connection made before it is dead
    // Wall-clock time (ms since the epoch) before which a plugged token is not
    // yet listed or connectable, as a token still settling after its plug; 0: none.
    uint64_t listedFromMs = 0;
    uint32_t devAuthAlgId = 0;
    std::string devAuthKey; // raw bytes
    std::vector<Application> apps;

    Application *findApp(std::string_view appName);
    Application *findAppById(std::string_view appId);
    bool removeApp(std::string_view appName);
};

// A new token with the defaults: plugged, default label, SM4-ECB device
// authentication under the default key, no applications.
Token makeToken(const std::string &name);
Application makeApplication(const std::string &name, std::string_view adminPin, uint32_t adminRetries,
                            std::string_view userPin, uint32_t userRetries, uint32_t createFileRights);

// Plugged and past its settling time: the library lists it and connects to it.
bool isListed(const Token &token);
uint64_t wallClockMs();

bool isValidTokenName(std::string_view name);
bool isValidAppName(std::string_view name);
bool isValidPinLength(size_t length);
bool isValidRetryCount(uint64_t count);

// PIN records: salted hash, constant-time comparison, retry counting.
PinRecord makePinRecord(std::string_view pin, uint32_t maxRetries);
enum class PinCheck { Accepted, Incorrect, Locked };
// Checks pin against record and updates the remaining count: a wrong PIN
// lowers it (locking at 0), a right one restores it. A locked record is not
// checked at all.
PinCheck checkPin(PinRecord &record, std::string_view pin);

std::string serializeToken(const Token &token);
// nullopt with *error set when the text is not a complete, valid token file.
std::optional<Token> parseToken(std::string_view text, std::string *error);

} // namespace skfsim

#endif
