// The simulated token tests' shared fixture: a token directory per test, skfsim runs, a reference SM4 for device
// authentication, and children that run a body in a process of their own.
#include "sim_test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simtest {
namespace fs = std::filesystem;

// Each byte becomes two lower-case digits, high nibble first. For example, 0x3C gives 0x3C >> 4 =
// 3 and 0x3C & 0x0F = 12, so "3c". A size of zero yields an empty string.
std::string hex(const void *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string hex(const std::string &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Reads two digits at a time with std::stoi in base 16, so upper and lower case both work. A final
// odd digit is dropped, and a pair that is not hex makes stoi throw.
std::string unhex(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// SM4 in ECB mode with padding switched off, so plain must be a whole number of 16-byte blocks and
// key must hold 16 bytes. The output is as long as plain; if any OpenSSL step fails, an empty
// string is returned instead.
std::string referenceSm4Encrypt(const std::string &key, const std::string &plain)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    std::string out(plain.size(), '\0');
    int written = 0;
    int finalWritten = 0;
    const bool ok =
        EVP_EncryptInit_ex(context, EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                           nullptr)
            == 1
        && EVP_CIPHER_CTX_set_padding(context, 0) == 1
        && EVP_EncryptUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &written,
                             reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()))
               == 1
        && EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok ? out : std::string();
}

// Returns -1 both when fork or waitpid failed and when the child ended by a signal. Otherwise only
// the low eight bits of body's result come through WEXITSTATUS.
int runInChild(const std::function<int()> &body)
{
    const int status = childWaitStatus(body);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int childWaitStatus(const std::function<int()> &body)
{
    // The child runs body in a copy of the parent and leaves with _exit, so the copied test
    // program's atexit handlers and buffered stdio are not run or flushed a second time.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

// Walks NUL-terminated names laid end to end and stops at an empty name or at size. For example,
// "b\0a\0\0" with size 5 gives "b" (i to 2), then "a" (i to 4); list[4] is NUL, so the result is
// {"b","a"}. strnlen keeps an unterminated last name inside size.
std::vector<std::string> splitNameList(const char *list, size_t size)
{
    std::vector<std::string> names;
    size_t i = 0;
    while (i < size && list[i] != '\0') {
        const size_t length = strnlen(list + i, size - i);
        names.emplace_back(list + i, length);
        i += length + 1;
    }
    return names;
}

void SimTest::SetUp()
{
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is held in a mutable
    // string; each test gets a directory of its own.
    std::string pattern = (fs::temp_directory_path() / "skfsim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Exported before any tool run, so every forked skfsim inherits it through execv.
    setenv("SKFSIM_DIR", dir_.c_str(), 1);
    // Cleared so that a value set in the outer environment does not reach the tests.
    unsetenv("SKFSIM_LOG");
    unsetenv("SKFSIM_UEVENTS"); // no udev events: these tests run on the host
}

void SimTest::TearDown()
{
    std::error_code ignored;
    // The error_code overload keeps a missing or half-removed directory from throwing out of
    // TearDown.
    fs::remove_all(dir_, ignored);
}

ToolResult SimTest::tool(const std::vector<std::string> &args, const std::string &input)
{
    // All three scratch files sit in the token directory and are unlinked before returning, so a
    // snapshot() taken between tool runs never lists them.
    const std::string outPath = dir_ + "/.tool-out";
    const std::string errPath = dir_ + "/.tool-err";
    const std::string inPath = dir_ + "/.tool-in";
    // Written before fork, so the child finds the whole input when it opens the file as stdin.
    writeTextFile(inPath, input);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        // argv[0] is the tool path, then args in order, then the nullptr that execv needs to end
        // the list.
        argv.push_back(const_cast<char *>(SKFSIM_TOOL_PATH));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(SKFSIM_TOOL_PATH, argv.data());
        // Reached only when execv failed; 127 then appears as the result status.
        _exit(127);
    }
    ToolResult result;
    int status = 0;
    // status keeps ToolResult's -1 unless the child exited normally, so a tool killed by a signal
    // never passes toolOk.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    // Output is read whether or not the tool succeeded, so toolOk can print err on failure.
    result.out = readTextFile(outPath);
    result.err = readTextFile(errPath);
    for (const std::string &path : {outPath, errPath, inPath})
        unlink(path.c_str());
    return result;
}

void SimTest::toolOk(const std::vector<std::string> &args)
{
    const ToolResult result = tool(args);
    ASSERT_EQ(result.status, 0) << "skfsim " << (args.empty() ? "" : args[0]) << ": " << result.err;
}

void SimTest::createToken(const std::string &name, std::vector<std::string> options)
{
    // "create" and the name go in front, so the caller's options follow them on the command line.
    options.insert(options.begin(), {"create", name});
    toolOk(options);
}

DEVHANDLE SimTest::connect(const std::string &name)
{
    DEVHANDLE hDev = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>(name.c_str()), &hDev), SAR_OK);
    EXPECT_NE(hDev, nullptr);
    return hDev;
}

ULONG SimTest::authenticate(DEVHANDLE hDev, const std::string &key, bool keepKey)
{
    // DEVINFO is read first because the algorithm id passed to SetSymmKey comes from the token
    // itself.
    DEVINFO info;
    if (ULONG rc = SKF_GetDevInfo(hDev, &info); rc != SAR_OK)
        return rc;
    // The challenge is 8 random bytes in a zeroed 32-byte buffer, and 16 bytes of it are
    // encrypted. The block is therefore the challenge followed by eight zero bytes, the same
    // padding responseTo builds.
    BYTE challenge[32] = {};
    BYTE keyBuffer[32] = {};
    BYTE response[1024] = {};
    if (ULONG rc = SKF_GenRandom(hDev, challenge, 8); rc != SAR_OK)
        return rc;
    // Precondition: key holds at least 16 bytes; only the first 16 are used.
    std::memcpy(keyBuffer, key.data(), 16);
    HANDLE hKey = nullptr;
    if (ULONG rc = SKF_SetSymmKey(hDev, keyBuffer, info.DevAuthAlgId, &hKey); rc != SAR_OK)
        return rc;
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    ULONG rc = SKF_EncryptInit(hKey, param);
    ULONG length = sizeof response;
    // Each step runs only while rc is SAR_OK, so the first failing code is returned, and the key
    // handle is still closed below after a failure.
    if (rc == SAR_OK)
        rc = SKF_Encrypt(hKey, challenge, 16, response, &length);
    if (rc == SAR_OK)
        rc = SKF_DevAuth(hDev, response, 16);
    if (!keepKey) {
        EXPECT_EQ(SKF_CloseHandle(hKey), SAR_OK);
    }
    return rc;
}

HAPPLICATION SimTest::createApp(DEVHANDLE hDev, const std::string &name, const std::string &adminPin,
                                const std::string &userPin, ULONG retries)
{
    HAPPLICATION hApp = nullptr;
    EXPECT_EQ(SKF_CreateApplication(hDev, const_cast<char *>(name.c_str()), const_cast<char *>(adminPin.c_str()),
                                    retries, const_cast<char *>(userPin.c_str()), retries, SECURE_ANYONE_ACCOUNT,
                                    &hApp),
              SAR_OK);
    // Both PINs get the same retry count. hApp stays null when creation fails, and the failure is
    // recorded by EXPECT_EQ.
    return hApp;
}

std::string SimTest::tokenFile(const std::string &name) const
{
    // For example, name "tok" gives dir_ + "/tok.token".
    return dir_ + "/" + name + ".token";
}

std::string SimTest::readTextFile(const std::string &path) const
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // Streams the whole file in binary mode; a file that cannot be opened yields an empty string.
    content << file.rdbuf();
    return content.str();
}

void SimTest::writeTextFile(const std::string &path, const std::string &content) const
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::map<std::string, std::string> SimTest::snapshot() const
{
    std::map<std::string, std::string> files;
    // Keys are file names and std::map sorts them, so two snapshots compare equal only when the
    // same files hold the same bytes.
    for (const auto &entry : fs::directory_iterator(dir_))
        files[entry.path().filename().string()] = readTextFile(entry.path().string());
    return files;
}

} // namespace simtest
