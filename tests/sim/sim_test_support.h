// Shared fixture of the simulated token tests: a private token directory,
// the skfsim tool, and the client side of device authentication.
#ifndef SKFSIM_TEST_SUPPORT_H
#define SKFSIM_TEST_SUPPORT_H

#include "skf.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace simtest {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Hex of bytes, lower case; and back.
std::string hex(const void *data, size_t size);
std::string hex(const std::string &bytes);
std::string unhex(const std::string &text);

// SM4-ECB straight from OpenSSL, without the library under test.
std::string referenceSm4Encrypt(const std::string &key, const std::string &plain);

// A fork()ed child runs body and exits with its result; returns that result
// (or -1 if the child did not exit normally).
int runInChild(const std::function<int()> &body);
// The same, returning the child's wait status (-1 if it could not be had).
int childWaitStatus(const std::function<int()> &body);

constexpr char kDefaultDevAuthKey[] = "7306158249617302";

class SimTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

public:
    ToolResult tool(const std::vector<std::string> &args, const std::string &input = "");
    // Runs the tool and fails the test unless it exits 0.
    void toolOk(const std::vector<std::string> &args);
    void createToken(const std::string &name, std::vector<std::string> options = {});

    DEVHANDLE connect(const std::string &name);
    // The daemon's six-call device authentication; returns the first failing
    // code. The key handle is closed afterwards unless keepKey is set.
    ULONG authenticate(DEVHANDLE hDev, const std::string &key = kDefaultDevAuthKey, bool keepKey = false);
    HAPPLICATION createApp(DEVHANDLE hDev, const std::string &name, const std::string &adminPin,
                           const std::string &userPin, ULONG retries);

    std::string tokenFile(const std::string &name) const;
    std::string readTextFile(const std::string &path) const;
    void writeTextFile(const std::string &path, const std::string &content) const;
    // Every file of the token directory with its content.
    std::map<std::string, std::string> snapshot() const;

    std::string dir_;
};

// The names of a name list, in order.
std::vector<std::string> splitNameList(const char *list, size_t size);

} // namespace simtest

#endif
