// ukeyctl in the administrator's language: each command's texts in Chinese
// under a Chinese locale and in English under the others, on a terminal and
// off it, while what programs read (doctor --json, exit statuses) stays the
// same whatever the locale.
#include "ukeyctl_fixture.h"

#include <vector>

using ukeytest::Result;

namespace {

// The password enrolled on the terminal and accepted by the second verify. The terminal answers
// spell it out again, so they must change with it. Its 9 characters lie within the 6 to 20 that
// enroll takes.
const QByteArray kPassword = "tea-for-2";
const QString kUser = QStringLiteral("alice");

// One text as each language has it.
struct Text {
    // expectText wants the locale's text and the absence of the other, so the two must differ; a
    // text written the same in both languages would always fail.
    QString english;
    QString chinese;
};

// A locale as the environment gives it to ukeyctl.
struct Locale {
    // Used by the name generator below, so each row needs a unique identifier.
    const char *name;
    QStringList variables; // NAME=VALUE; LANGUAGE, LC_ALL, LC_MESSAGES and LANG are unset otherwise
    // Picks which half of every Text the run must show.
    bool chinese;
};
// Lets googletest print a failing row by its name.
void PrintTo(const Locale &row, std::ostream *os)
{
    *os << row.name;
}

// What `env` needs to run ukeyctl in exactly this locale.
QStringList inLocale(const QStringList &variables, const QStringList &command)
{
    // env unsets all four variables before applying the row's NAME=VALUE pairs, so the fixture's
    // LANG=C.UTF-8 does not leak in. For example {"LANG=C", "LC_ALL=zh_CN.UTF-8"} with {"status"}
    // gives env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG LANG=C LC_ALL=zh_CN.UTF-8 ukeyctl
    // status.
    return QStringList{"-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG"} + variables
           + QStringList{"ukeyctl"} + command;
}

// Takes the sandbox, the daemon and onTerminal from the fixture and the Locale row from
// WithParamInterface; UkeyctlOnTerminal is declared only when ON_TERMINAL is defined.
class UkeyctlInLocale : public UkeyctlOnTerminal, public ::testing::WithParamInterface<Locale>
{
protected:
    Result ukeyctlHere(const QStringList &args, const QByteArray &input = {})
    {
        // Goes through env rather than the fixture's ukeyctl(), with the same 60-second give-up.
        return ukeytest::run("env", inLocale(GetParam().variables, args), input, 60000);
    }

    // The text in the locale's language is there, the other one is not.
    void expectText(const QByteArray &output, const Text &text, const std::string &shown)
    {
        const QString &wanted = GetParam().chinese ? text.chinese : text.english;
        const QString &other = GetParam().chinese ? text.english : text.chinese;
        // A byte search on the UTF-8 output, so a text may be any part of a longer output, such as
        // one line of a help screen.
        EXPECT_TRUE(output.contains(wanted.toUtf8())) << "missing: " << wanted.toStdString() << "\n" << shown;
        EXPECT_FALSE(output.contains(other.toUtf8())) << "in the other language: " << other.toStdString() << "\n"
                                                      << shown;
    }

    // Runs ukeyctl, expects its exit status and, on standard output or
    // standard error, each text in the locale's language.
    void expectRun(const QStringList &args, const QByteArray &input, int exitCode, const std::vector<Text> &onStdout,
                   const std::vector<Text> &onStderr)
    {
        // Many runs share one test, so each failure is labelled with its command line.
        SCOPED_TRACE(("ukeyctl " + args.join(' ')).toStdString());
        const Result r = ukeyctlHere(args, input);
        EXPECT_EQ(r.exitCode, exitCode) << describe(r);
        for (const Text &text : onStdout)
            expectText(r.out, text, describe(r));
        for (const Text &text : onStderr)
            expectText(r.err, text, describe(r));
    }
};

// The steps depend on their order. The token exists before the daemon starts, so status sees it
// with its label. Enrolment comes before the verify runs. The delete and the refused enrolment
// leave nobody enrolled for doctor.
TEST_P(UkeyctlInLocale, SpeaksTheLocalesLanguage)
{
    createToken();
    startDaemon();

    // Help and usage errors, ukeyctl's and its command line parser's.
    expectRun({"--help"}, {}, 0,
              {{"usage: ukeyctl [OPTIONS] COMMAND [USER]", "用法：ukeyctl [OPTIONS] COMMAND [USER]"},
               {"Commands:\n  status         whether the daemon runs", "命令：\n  status         守护进程是否在运行"},
               {"  -y, --yes          reset, check-library: do not ask for confirmation",
                "  -y, --yes          reset、check-library：不请求确认"},
               {"Exit status: 0 success;", "退出状态：0 成功；"}},
              {});
    // Covers a command's own help, with its usage line and description.
    expectRun({"doctor", "--help"}, {}, 0,
              {{"usage: ukeyctl [--timeout SECONDS] [--verbose] doctor [--json]\n\n"
                "check everything the token login depends on, and say how to mend what is wrong.\n",
                "用法：ukeyctl [--timeout SECONDS] [--verbose] doctor [--json]\n\n"
                "检查 UKey 登录所依赖的一切，并说明如何修复出错之处。\n"}},
              {});
    // Exit 2, the fixture's kExitUsage, for an unknown command; the next two runs show the same
    // status for an unknown option and for a timeout outside 1 to 3600.
    expectRun({"frobnicate"}, {}, 2, {},
              {{"ukeyctl: unknown command 'frobnicate'\nTry 'ukeyctl --help'.\n",
                "ukeyctl: 未知命令 'frobnicate'\n请尝试 'ukeyctl --help'。\n"}});
    expectRun({"--brute", "status"}, {}, 2, {}, {{"ukeyctl: Unknown option 'brute'.", "ukeyctl: 未知选项 'brute'。"}});
    expectRun({"--timeout", "0", "status"}, {}, 2, {},
              {{"--timeout needs a whole number of seconds from 1 to 3600, not '0'",
                "--timeout 需要 1 到 3600 之间的整数秒数，而不是 '0'"}});

    // Exit 0 and the label createToken gives by default.
    expectRun({"status"}, {}, 0,
              {{"daemon: running\n", "守护进程：运行中\n"},
               {"token: plugged in, label \"Office token\"\n", "UKey：已插入，标签 \"Office token\"\n"}},
              {});

    // Enrolment on a terminal: ukeyctl's own second prompt, then its outcome.
    const Text again{"Type the password again: ", "请再次输入密码: "};
    // The first answer waits for a prompt ending that reads the same in every locale. The second
    // waits for ukeyctl's confirmation prompt in the locale's language, so a wrong choice of
    // language leaves it unanswered until the 40-second timeout. The whole env command runs on the
    // terminal.
    const QJsonObject run = onTerminal({"--timeout", "40", "--answer", "(limit 6-20 characters): ", "tea-for-2\\n",
                                        "--answer", GetParam().chinese ? again.chinese : again.english, "tea-for-2\\n"},
                                       QStringList{"env"} + inLocale(GetParam().variables, {"enroll", kUser}));
    const QString screen = run.value("screen").toString();
    // toInt(-1) makes a missing "exit" fail the check instead of reading as 0.
    EXPECT_EQ(run.value("exit").toInt(-1), 0) << screen.toStdString();
    expectText(screen.toUtf8(), {"alice enrolled", "alice 已注册"}, screen.toStdString());

    // Both verify runs must print this note on standard error, whether or not the password is
    // accepted.
    const Text fromStdin{" (reading standard input)\n", "（从标准输入读取）\n"};
    // The wrong password comes first, so the count reads 8 of 9 tries left; the right one after it
    // succeeds.
    expectRun(
        {"verify", "--password-stdin", kUser}, "coffee-for-2\n", 1, {},
        {fromStdin, {"ukeyctl: wrong password (8 of 9 tries left)\n", "ukeyctl: 密码错误（9 次尝试还剩 8 次）\n"}});
    expectRun({"verify", "--password-stdin", kUser}, kPassword + '\n', 0,
              {{"alice verified: password accepted\n", "alice 验证通过：密码正确\n"}}, {fromStdin});
    // bob was never enrolled, which is a failure (1), not a usage error.
    expectRun({"list", "bob"}, {}, 1, {},
              {{"ukeyctl: bob has no enrolment on this host\n", "ukeyctl: bob 在本机没有注册\n"}});
    expectRun({"delete", kUser}, {}, 0, {{"enrolment of alice deleted\n", "已删除 alice 的注册\n"}}, {});
    // "short" has 5 characters, one below the minimum, so enroll fails with exit 1.
    expectRun({"enroll", "--password-stdin", kUser}, "short\n", 1, {},
              {{"ukeyctl: the password must have 6 to 20 characters\n", "ukeyctl: 密码必须为 6 到 20 个字符\n"}});

    // doctor: each check's name, verdict and finding, and a problem's fix.
    ASSERT_NE(ukeytest::helperGroup(), 0u) << "no group lirn-ukey-skf in the sandbox";
    // Marks the token absent in the framework database while it is plugged in, which makes the
    // database check a problem and doctor exit 1.
    ukeytest::sql("update dev_info set status = 0");
    // kDataDir is joined directly with user names elsewhere, so it ends in a separator; cleanPath
    // gives the form the data directory finding prints.
    const QString dataDir = QDir::cleanPath(ukeytest::kDataDir);
    // Texts stop short where values vary, such as the pid and the library's details. The prompt
    // language finding names LANG="en_US.UTF-8" under every row, even where ukeyctl runs with
    // LANG=zh_CN.UTF-8, so it does not come from ukeyctl's own environment.
    expectRun({"doctor"}, {}, 1,
              {{"unit: cannot tell — systemd is not running here; the daemon owns com.lirn.ukeyvevovodriver on "
                "the system bus (pid ",
                "单元：无法判断 — 此处没有运行 systemd；守护进程在系统总线上持有 com.lirn.ukeyvevovodriver（pid "},
               {"bus policy: ok — /usr/share/dbus-1/system.d/com.lirn.ukeyvevovodriver.conf lets root own and "
                "call com.lirn.ukeyvevovodriver\n",
                "总线策略：正常 — /usr/share/dbus-1/system.d/com.lirn.ukeyvevovodriver.conf 允许 root 持有并调用 "
                "com.lirn.ukeyvevovodriver\n"},
               {"token library: ok — " + ukeytest::kLibraryPath + ": readable 64-bit ",
                "UKey 库：正常 — " + ukeytest::kLibraryPath + "：可读的 64 位 "},
               {"entry points: ok — all the entry points the driver looks up are there\n",
                "入口函数：正常 — 驱动查找的入口函数全部都在\n"},
               {"token devices: ok — no device node is open to the group lirn-ukey-skf now (a token plugged in gets "
                "one)\n",
                "UKey 设备节点：正常 — 目前没有对 lirn-ukey-skf 组开放的设备节点（插入 UKey 后会有）\n"},
               {"journal: cannot tell — no systemd journal here\n", "日志：无法判断 — 此处没有 systemd 日志\n"},
               {") counts 1 token: \"Office token\"; the daemon uses the first, which holds 0 applications\n",
                "）检测到 1 个 UKey：\"Office token\"；守护进程使用第一个，其中有 0 个应用\n"},
               {"presence marker: ok — /dev/input/vevokey3000 exists, and a token is plugged in\n",
                "在位标记：正常 — /dev/input/vevokey3000 存在，且已插入 UKey\n"},
               {"framework database: problem — the row 'input/ukeyvevovo' has status 0, but a token is plugged "
                "in\n  fix: run systemctl restart lirn-ukey-driver-vevovo.service: the daemon records presence when it "
                "starts.\n",
                "框架数据库：有问题 — 行 'input/ukeyvevovo' 的 status 为 0，但已插入 UKey\n  修复：运行 systemctl "
                "restart lirn-ukey-driver-vevovo.service：守护进程启动时会记录在位状态。\n"},
               {"data directory: ok — " + dataDir + " exists and holds 0 records\n",
                "数据目录：正常 — " + dataDir + " 存在，其中有 0 条记录\n"},
               {"enrolments: ok — nobody is enrolled\n", "注册记录：正常 — 没有人注册\n"},
               {"prompt language: ok — English prompts: LANG=\"en_US.UTF-8\" contains en_US\n",
                "提示语言：正常 — 英文提示：LANG=\"en_US.UTF-8\" 含有 en_US\n"}},
              {});

    // What programs read is the same in every locale: English, byte for byte.
    const Result json = ukeyctlHere({"doctor", "--json"});
    // A reference run under LANG=C, to compare this locale's JSON with.
    const Result jsonInC = ukeytest::run("env", inLocale({"LANG=C"}, {"doctor", "--json"}), {}, 60000);
    EXPECT_EQ(json.exitCode, 1) << describe(json);
    EXPECT_EQ(json.exitCode, jsonInC.exitCode);
    // Byte for byte: no translated text may reach the JSON.
    EXPECT_EQ(json.out, jsonInC.out);
    EXPECT_EQ(json.err, QByteArray());
    // The problem made in dev_info above must show in the JSON too.
    EXPECT_TRUE(json.out.contains("\"verdict\": \"problem\"")) << describe(json);
}

// Each row lets a different variable decide: LC_ALL over LANG, LC_MESSAGES over LANG, and LANGUAGE
// over LANG, while LC_ALL=C makes LANGUAGE count for nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, UkeyctlInLocale,
    ::testing::Values(Locale{"LangChinese", {"LANG=zh_CN.UTF-8"}, true},
                      Locale{"LangEnglish", {"LANG=en_US.UTF-8"}, false}, Locale{"LangC", {"LANG=C"}, false},
                      Locale{"LcAllChineseOverLangC", {"LANG=C", "LC_ALL=zh_CN.UTF-8"}, true},
                      Locale{"LcMessagesChineseOverLangEnglish", {"LANG=en_US.UTF-8", "LC_MESSAGES=zh_CN.UTF-8"}, true},
                      Locale{"LanguageChineseOverLangEnglish", {"LANGUAGE=zh_CN:en", "LANG=en_US.UTF-8"}, true},
                      Locale{"LcAllCIgnoresLanguage", {"LANGUAGE=zh_CN", "LC_ALL=C", "LANG=zh_CN.UTF-8"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
