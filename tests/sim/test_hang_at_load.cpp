// The hang at load (skfsim hang-at-load on|off): while it is on, a process
// that loads the library never gets past the load, asleep and not spinning,
// until it is killed; off, or after clear-faults, the library loads. The tool
// itself runs all the while.
#include "sim_test_support.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace simtest {
namespace {

constexpr auto kHangWindow = std::chrono::seconds(2);
// A run that has not ended by then is taken for hung (no speed target: it
// only keeps a failing test from waiting forever).
constexpr auto kHungAfter = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// A sleeping process uses next to nothing in the window; a spinning one about all of it.
constexpr double kMaxCpuSecondsWhileHanging = 0.5;

// A program run in a process of its own, killed if it is still running at the end.
class ChildProcess
{
public:
    explicit ChildProcess(std::vector<std::string> argv)
    {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> pointers;
            for (std::string &word : argv)
                pointers.push_back(word.data());
            pointers.push_back(nullptr);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // The wait status once it has ended.
    int status() const { return ended_ ? status_ : -1; }
    bool exitedZero() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

    // Whether it is still running after the window.
    bool runsThrough(std::chrono::steady_clock::duration window)
    {
        const auto end = std::chrono::steady_clock::now() + window;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    bool hasLibraryMapped() const
    {
        std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
        std::ostringstream text;
        text << maps.rdbuf();
        return text.str().find("/libskfsim.so\n") != std::string::npos;
    }

    // User and system time used so far.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command name, which ends with the last ')': state is
        // field 3, utime 14, stime 15.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        unsigned long long user = 0;
        unsigned long long system = 0;
        fields >> user >> system;
        return double(user + system) / double(sysconf(_SC_CLK_TCK));
    }

    int kill(int signal)
    {
        ::kill(pid_, signal);
        if (!ended_ && waitpid(pid_, &status_, 0) == pid_)
            ended_ = true;
        return status();
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

struct LoadCase {
    const char *name;
    std::vector<std::vector<std::string>> commands; // run in order before the load
    bool hangs;
};

class HangAtLoadTest : public SimTest, public ::testing::WithParamInterface<LoadCase>
{
};

// The tool runs (and ends) whatever the marker says.
TEST_P(HangAtLoadTest, LoadingHangsExactlyWhileTheMarkerIsOn)
{
    for (const auto &command : GetParam().commands) {
        std::vector<std::string> argv{SKFSIM_TOOL_PATH};
        argv.insert(argv.end(), command.begin(), command.end());
        ChildProcess tool(argv);
        ASSERT_TRUE(tool.started());
        ASSERT_FALSE(tool.runsThrough(kHungAfter)) << "skfsim " << command[0] << " hangs";
        ASSERT_TRUE(tool.exitedZero()) << "skfsim " << command[0] << ": " << tool.status();
    }
    // The test program has the library loaded already, and a library's
    // constructor runs once: a new process loads it.
    ChildProcess loading({SKFSIM_LOAD_LIBRARY_PATH, SKFSIM_LIBRARY_PATH});
    ASSERT_TRUE(loading.started());
    if (!GetParam().hangs) {
        ASSERT_FALSE(loading.runsThrough(kHungAfter)) << "the load hangs";
        EXPECT_TRUE(loading.exitedZero()) << "wait status " << loading.status();
        return;
    }
    ASSERT_TRUE(loading.runsThrough(kHangWindow)) << "the load returned, wait status " << loading.status();
    EXPECT_TRUE(loading.hasLibraryMapped()) << "hanging before it loaded the library";
    EXPECT_LT(loading.cpuSeconds(), kMaxCpuSecondsWhileHanging) << "spinning while it hangs";
    const int status = loading.kill(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

    // Only loading hangs: this process, which loaded the library before, goes on.
    char list[256];
    ULONG size = sizeof list;
    EXPECT_EQ(SKF_EnumDev(TRUE, list, &size), SAR_OK);
}

const std::vector<std::string> kOn{"hang-at-load", "on"};
const std::vector<std::string> kOff{"hang-at-load", "off"};

INSTANTIATE_TEST_SUITE_P(Faults, HangAtLoadTest,
                         ::testing::Values(LoadCase{"NeverOn", {}, false}, LoadCase{"On", {kOn}, true},
                                           LoadCase{"OnThenOff", {kOn, kOff}, false},
                                           LoadCase{"OffWhenOff", {kOff}, false},
                                           LoadCase{"ClearedByClearFaults", {kOn, {"clear-faults"}}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace simtest
