// ukeyctl doctor against one planted fault at a time. The daemon runs as its
// unit runs it (root without capabilities, no writable executable memory), so
// each fault does to it what it does on an installed system; its standard
// error is the journal.
#include "ukeyctl_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <elf.h>
#include <functional>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

const QStringList kCheckNames = {
    "unit",           "bus policy", "token library",   "entry points",    "token library process",
    "token devices",  "journal",    "token",           "presence marker", "framework database",
    "data directory", "enrolments", "prompt language",
};

const QString kBusPolicy = "/usr/share/dbus-1/system.d/com.lirn.ukeyvevovodriver.conf";
const QString kDataDirectory = QDir::cleanPath(ukeytest::kDataDir);

// Every kind of line the daemon writes on standard error when something keeps
// it from its work.
const QStringList kComplaintPrefixes = {"token library ",
                                        "presence not recorded: ", "presence marker: ", "data directory "};

QStringList complaints(const QByteArray &err)
{
    QStringList lines;
    for (const QString &line : QString::fromLocal8Bit(err).split('\n')) {
        for (const QString &prefix : kComplaintPrefixes) {
            if (line.startsWith(prefix) && !ukeytest::isLibraryHelperNews(line)) {
                lines << line;
                break;
            }
        }
    }
    return lines;
}

// A copy of the simulated token library whose PT_GNU_STACK asks for an
// executable stack, as `execstack -s` would mark it.
void writeExecutableStackCopy(const QString &from, const QString &to)
{
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << from;
    QByteArray bytes = in.readAll();
    ASSERT_GE(bytes.size(), int(sizeof(Elf64_Ehdr)));
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes.constData());
    bool marked = false;
    for (int i = 0; i < header->e_phnum; ++i) {
        auto *program = reinterpret_cast<Elf64_Phdr *>(bytes.data() + header->e_phoff + i * sizeof(Elf64_Phdr));
        if (program->p_type == PT_GNU_STACK) {
            program->p_flags |= PF_X;
            marked = true;
        }
    }
    ASSERT_TRUE(marked) << from << " has no PT_GNU_STACK header";
    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) << to;
}

void setDatabaseMode(mode_t mode)
{
    ASSERT_EQ(::chmod(ukeytest::kTesselDb.toLocal8Bit().constData(), mode), 0);
}

void writeRecordOf(const QString &user)
{
    ASSERT_TRUE(QDir().mkpath(ukeytest::kDataDir));
    QFile marker(ukeytest::kDataDir + user);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly)) << marker.fileName().toStdString();
}

void sqlite(const QString &statement)
{
    const ukeytest::Result r = ukeytest::run("sqlite3", {ukeytest::kTesselDb, statement});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

void skfsimOk(const QStringList &args)
{
    const ukeytest::Result r = ukeytest::skfsim(args);
    ASSERT_EQ(r.exitCode, 0) << "skfsim " << args.join(' ') << ": " << r.err;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()) << path;
}

// The framework's database held locked by sqlite3 inside a transaction, as
// long as the test runs.
std::unique_ptr<QProcess> databaseLock;

void lockDatabase()
{
    // Give-ups for sqlite3 starting and taking the lock on a busy machine.
    constexpr int kGiveUpMs = 60000;
    databaseLock = std::make_unique<QProcess>();
    databaseLock->start("sqlite3", {ukeytest::kTesselDb});
    ASSERT_TRUE(databaseLock->waitForStarted(kGiveUpMs));
    databaseLock->write("begin exclusive;\nselect 'locked';\n");
    while (!databaseLock->readAllStandardOutput().contains("locked"))
        ASSERT_TRUE(databaseLock->waitForReadyRead(kGiveUpMs)) << databaseLock->readAllStandardError();
}

// The data directory moved elsewhere, with a link in its place.
void linkDataDirectory()
{
    const QString elsewhere = "/usr/share/lirn-authentication/elsewhere";
    ASSERT_TRUE(QDir().rename(kDataDirectory, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, kDataDirectory));
}

void makeDataDirectoryAFile()
{
    ASSERT_TRUE(QDir(kDataDirectory).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(writeFile(kDataDirectory, "not a directory\n"));
}

// A check as doctor reported it: its verdict, the pieces its detail has and
// has not, and a piece of its fix ("": it has none).
void expectCheck(const QJsonObject &check, const QString &verdict, const QStringList &details,
                 const QStringList &absent, const QString &fix)
{
    const QString detail = check.value("detail").toString();
    EXPECT_EQ(check.value("verdict").toString(), verdict) << detail;
    for (const QString &piece : details)
        EXPECT_TRUE(detail.contains(piece)) << detail << "\nlacks\n" << piece;
    for (const QString &piece : absent)
        EXPECT_FALSE(detail.contains(piece)) << detail << "\nhas\n" << piece;
    if (fix.isEmpty())
        EXPECT_EQ(check.value("fix").toString(), "");
    else
        EXPECT_TRUE(check.value("fix").toString().contains(fix)) << check.value("fix").toString() << "\nlacks\n" << fix;
}

// One planted fault: how it is made, what the daemon says about it, and what
// doctor finds.
struct Fault {
    const char *name;
    std::function<void()> beforeStart; // before the daemon starts (may be empty)
    std::function<void()> afterStart;  // once it runs (may be empty)
    QStringList journal;               // pieces of the daemon's complaint lines, in order; none expected when empty
    const char *check;
    const char *verdict;
    QString detail;       // a piece of the check's detail
    QString fix;          // a piece of its fix; "": there is none
    QStringList problems; // every check with the verdict "problem"
};

std::ostream &operator<<(std::ostream &os, const Fault &fault)
{
    return os << fault.name;
}

const QString kLibraryLine = "token library " + ukeytest::kLibraryPath;

// What doctor says of the missing library on this machine (`arch` prints
// uname's machine field).
const QString kLibraryMissing = [] {
    struct utsname name {
    };
    uname(&name);
    return ukeytest::kLibraryPath + " (for " + QString::fromUtf8(name.machine) + ") does not exist";
}();

const Fault kFaults[] = {
    {"library_missing",
     [] { ukeytest::installTokenLibrary(""); },
     {},
     {kLibraryLine + " cannot be loaded: its helper reports: " + ukeytest::kLibraryPath
      + ": cannot open shared object file"},
     "token library",
     "problem",
     kLibraryMissing,
     "install the vendor's token library",
     {"token library"}},
    {"library_needs_executable_stack",
     [] {
         const QString copy = QDir::tempPath() + "/doctor-execstack.so";
         writeExecutableStackCopy(ukeytest::libPath("libskfsim.so"), copy);
         ukeytest::installTokenLibrary(copy);
     },
     {},
     {kLibraryLine + " cannot be loaded: its helper reports: " + ukeytest::kLibraryPath
      + ": cannot enable executable stack"},
     "token library",
     "problem",
     "asks for an executable stack (PT_GNU_STACK RWX), which the unit forbids (MemoryDenyWriteExecute=yes)",
     "MemoryDenyWriteExecute=no",
     {"token library"}},
    {"library_needs_what_needs_executable_stack",
     [] { ukeytest::installTokenLibrary(ukeytest::libPath("libdoctor_execstack_wrapper.so")); },
     {},
     {kLibraryLine + " cannot be loaded: its helper reports: libdoctor_execstack.so: cannot enable executable stack"},
     "token library",
     "problem",
     "needs " + ukeytest::libPath("libdoctor_execstack.so").toUtf8()
         + ", which asks for an executable stack (PT_GNU_STACK RWX), which the unit forbids "
           "(MemoryDenyWriteExecute=yes)",
     "add MemoryDenyWriteExecute=no under [Service]",
     {"token library"}},
#ifdef TEXT_RELOCATIONS_FIXTURE
    {"library_with_text_relocations",
     [] { ukeytest::installTokenLibrary(ukeytest::libPath("libdoctor_textrel.so")); },
     {},
     {kLibraryLine + " cannot be loaded: its helper reports: " + ukeytest::kLibraryPath
      + ": cannot make segment writable"},
     "token library",
     "problem",
     "has text relocations (the loader must write to its code), which the unit forbids "
     "(MemoryDenyWriteExecute=yes)",
     "add MemoryDenyWriteExecute=no under [Service]",
     {"token library"}},
#endif
    {"library_not_a_library",
     [] {
         const QString text = QDir::tempPath() + "/doctor-not-a-library.so";
         QFile file(text);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("this is not a library\n");
         file.close();
         ukeytest::installTokenLibrary(text);
     },
     {},
     {kLibraryLine + " cannot be loaded: "},
     "token library",
     "problem",
     "is no shared library: it is not an ELF file",
     "install the vendor's token library",
     {"token library"}},
    {"library_lacks_called_entry_point",
     [] { ukeytest::installTokenLibrary(ukeytest::libPath("libskfnodevauth.so")); },
     {},
     {kLibraryLine + " lacks entry points: its helper reports: SKF_DevAuth",
      kLibraryLine + " is not used: the driver calls SKF_DevAuth, which it lacks"},
     "entry points",
     "problem",
     "lacks SKF_DevAuth, which the driver calls",
     "complete token library",
     {"entry points"}},
    {"library_lacks_uncalled_entry_point",
     [] { ukeytest::installTokenLibrary(ukeytest::libPath("libskfgap.so")); },
     {},
     {kLibraryLine + " lacks entry points: its helper reports: SKF_GenerateAgreementDataWithECC"},
     "entry points",
     "ok",
     "it lacks SKF_GenerateAgreementDataWithECC, which the driver never calls",
     "",
     {}},
    {"database_missing",
     [] { ASSERT_TRUE(QFile::remove(ukeytest::kTesselDb)); },
     {},
     {"presence not recorded: /opt/Tessel/db/tessel.db does not exist"},
     "framework database",
     "problem",
     "/opt/Tessel/db/tessel.db does not exist",
     "host authentication framework",
     {"framework database"}},
    {"database_without_table",
     [] { sqlite("drop table dev_info"); },
     {},
     {"presence not recorded: updating dev_info in /opt/Tessel/db/tessel.db failed: no such table"},
     "framework database",
     "problem",
     "has no table dev_info",
     "reinstall the host authentication framework",
     {"framework database"}},
    {"database_without_row",
     [] { sqlite("delete from dev_info"); },
     {},
     {},
     "framework database",
     "problem",
     "dev_info has no row for this driver",
     "register the UKey driver",
     {"framework database"}},
    {"database_not_owned_by_root",
     [] { ASSERT_EQ(::chown(ukeytest::kTesselDb.toLocal8Bit().constData(), 1000, 1000), 0); },
     {},
     {"presence not recorded: updating dev_info in /opt/Tessel/db/tessel.db failed: attempt to write a "
      "readonly "
      "database"},
     "framework database",
     "problem",
     "/opt/Tessel/db/tessel.db is not owned by root (owner uid 1000",
     "chown root /opt/Tessel/db/tessel.db",
     {"framework database"}},
    {"database_read_only",
     [] { setDatabaseMode(0444); },
     {},
     {"presence not recorded: updating dev_info in /opt/Tessel/db/tessel.db failed: attempt to write a "
      "readonly "
      "database"},
     "framework database",
     "problem",
     "/opt/Tessel/db/tessel.db is read-only (owner uid 0, mode 0444)",
     "chmod u+w /opt/Tessel/db/tessel.db",
     {"framework database"}},
    {"no_dev_input",
     [] { ASSERT_EQ(::rmdir("/dev/input"), 0); },
     {},
     {"presence marker: \"touch /dev/input/vevokey3000\" failed with exit status 1"},
     "presence marker",
     "problem",
     "/dev/input does not exist",
     "mkdir -m 0755 /dev/input",
     {"presence marker"}},
    {"marker_out_of_step",
     {},
     [] { ASSERT_TRUE(QFile::remove(ukeytest::kPresenceMarker)); },
     {},
     "presence marker",
     "problem",
     "/dev/input/vevokey3000 is absent, but a token is plugged in",
     "systemctl restart lirn-ukey-driver-vevovo.service",
     {"presence marker"}},
    {"record_without_application",
     [] { writeRecordOf("bob"); },
     {},
     {},
     "enrolments",
     "problem",
     "bob: a record on this host but no application on the token",
     "ukeyctl delete bob",
     {"enrolments"}},
    {"application_without_record",
     [] { ASSERT_TRUE(QFile::remove(ukeytest::kDataDir + "alice")); },
     {},
     {},
     "enrolments",
     "problem",
     "alice: an application on the token but no record on this host",
     "ukeyctl delete alice",
     {"enrolments"}},
    {"bus_policy_missing",
     {},
     [] { ASSERT_TRUE(QFile::remove(kBusPolicy)); },
     {},
     "bus policy",
     "problem",
     "no bus policy for com.lirn.ukeyvevovodriver in /usr/share/dbus-1/system.d or /etc/dbus-1/system.d",
     "install the lirn-ukey-driver-vevovo package again",
     {"bus policy"}},
    {"bus_policy_not_well_formed",
     {},
     [] { writeFile(kBusPolicy, "<busconfig><policy user=\"root\">\n"); },
     {},
     "bus policy",
     "problem",
     "com.lirn.ukeyvevovodriver.conf is not well-formed",
     "restore the file from the lirn-ukey-driver-vevovo package",
     {"bus policy"}},
    {"bus_policy_without_ownership",
     {},
     [] {
         writeFile(kBusPolicy, "<busconfig><policy user=\"root\">"
                               "<allow send_destination=\"com.lirn.ukeyvevovodriver\"/></policy></busconfig>\n");
     },
     {},
     "bus policy",
     "problem",
     "does not let root own com.lirn.ukeyvevovodriver",
     "restore the file from the lirn-ukey-driver-vevovo package",
     {"bus policy"}},
    {"no_token",
     [] {
         skfsimOk({"unplug", "tok1", "--no-event"});
     },
     {},
     {},
     "token",
     "problem",
     "counts no token",
     "plug in the token",
     {"token"}},
    {"token_list_fails",
     [] {
         skfsimOk({"fail", "SKF_EnumDev", "0x0A000001"});
     },
     {},
     {},
     "token",
     "problem",
     "counts no token; listing the tokens here: SKF_EnumDev failed with code 167772161 (0x0a000001)",
     "plug in the token",
     {"token"}},
    {"token_library_stalls",
     {},
     [] {
         skfsimOk({"fail", "SKF_EnumDev", "hold"});
     },
     {},
     "token",
     "problem",
     "does not answer: getDeviceCount went unanswered",
     "journalctl -u lirn-ukey-driver-vevovo.service",
     {"token"}},
    {"database_locked",
     {},
     lockDatabase,
     {},
     "framework database",
     "cannot tell",
     "/opt/Tessel/db/tessel.db is locked by PID ",
     "",
     {}},
    {"data_directory_is_a_file",
     makeDataDirectoryAFile,
     {},
     {"data directory /usr/share/lirn-authentication/modes/ukey-vevovo/data/ cannot be created"},
     "data directory",
     "problem",
     "/usr/share/lirn-authentication/modes/ukey-vevovo/data is not a directory",
     "mv /usr/share/lirn-authentication/modes/ukey-vevovo/data",
     {"data directory", "enrolments"}},
    {"data_directory_is_a_link",
     linkDataDirectory,
     {},
     {},
     "data directory",
     "problem",
     "/usr/share/lirn-authentication/modes/ukey-vevovo/data is a symbolic link",
     "replace it by a directory",
     {"data directory"}},
    {"data_directory_not_roots",
     [] { ASSERT_EQ(::chown(QFile::encodeName(kDataDirectory).constData(), 1000, 1000), 0); },
     {},
     {},
     "data directory",
     "problem",
     "cannot be written by the daemon, root without capabilities (owner uid 1000",
     "chown root /usr/share/lirn-authentication/modes/ukey-vevovo/data",
     {"data directory"}},
    {"locale_absent",
     [] { ukeytest::removeLocale(); },
     {},
     {},
     "prompt language",
     "ok",
     "Chinese prompts: /etc/default/locale does not exist",
     "",
     {}},
    {"locale_english",
     [] { ukeytest::writeLocale("LANG=en_US.UTF-8\n"); },
     {},
     {},
     "prompt language",
     "ok",
     "English prompts: LANG=\"en_US.UTF-8\" contains en_US",
     "",
     {}},
    {"locale_chinese",
     [] { ukeytest::writeLocale("LANG=zh_CN.UTF-8\nLANGUAGE=zh_CN:zh\n"); },
     {},
     {},
     "prompt language",
     "ok",
     "Chinese prompts: neither LANG=\"zh_CN.UTF-8\" nor LANGUAGE=\"zh_CN:zh\"",
     "",
     {}},
};

class DoctorTest : public UkeyctlTest
{
protected:
    // A plugged-in token with alice enrolled, and the daemon started as its
    // unit starts it.
    void SetUp() override
    {
        UkeyctlTest::SetUp();
        ASSERT_NE(ukeytest::helperGroup(), 0u) << "no group lirn-ukey-skf in the sandbox";
        QFile policy(kBusPolicy);
        ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
        busPolicy = policy.readAll();
        createToken();
        enrolDirectly("alice", "alice-secret");
    }

    // The sandbox keeps the bus policy and lock holders from test to test.
    void TearDown() override
    {
        if (databaseLock) {
            databaseLock->kill();
            databaseLock->waitForFinished();
            databaseLock.reset();
        }
        writeFile(kBusPolicy, busPolicy);
        UkeyctlTest::TearDown();
    }

    void startDaemonAsUnit()
    {
        ASSERT_TRUE(wrapperDir.isValid());
        const QString wrapper = wrapperDir.path() + "/" + ukeytest::kDaemonProgram;
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\nexec ") + UNIT_LIKE + " " + DAEMON_PROGRAM + " \"$@\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        daemon.prependPath(wrapperDir.path());
        startDaemon();
    }

    // doctor --json, by check name; the exit status goes to exitCode.
    QMap<QString, QJsonObject> doctor(int &exitCode)
    {
        // A stalled token library takes doctor's deadlines (10 s and 5 s).
        const ukeytest::Result r = ukeytest::run("ukeyctl", {"doctor", "--json"}, {}, 60000);
        exitCode = r.exitCode;
        QJsonParseError error;
        const QMap<QString, QJsonObject> checks = doctorChecks(r.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << describe(r);
        return checks;
    }

    static QStringList problems(const QMap<QString, QJsonObject> &checks)
    {
        QStringList names;
        for (const QString &name : kCheckNames) {
            if (checks.value(name).value("verdict").toString() == "problem")
                names << name;
        }
        return names;
    }

    QTemporaryDir wrapperDir;
    QByteArray busPolicy;
};

class PlantedFault : public DoctorTest, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(PlantedFault, ShowsInTheJournalAndInDoctorsVerdict)
{
    const Fault &fault = GetParam();
    if (fault.beforeStart)
        fault.beforeStart();
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    if (fault.afterStart)
        fault.afterStart();

    const QStringList said = complaints(daemon.err());
    ASSERT_EQ(said.size(), fault.journal.size()) << "the daemon said:\n" << said.join('\n');
    for (int i = 0; i < said.size(); ++i)
        EXPECT_TRUE(said[i].startsWith(fault.journal[i])) << said[i] << "\ndoes not start with\n" << fault.journal[i];

    int exitCode = -1;
    const QMap<QString, QJsonObject> checks = doctor(exitCode);
    expectCheck(checks.value(fault.check), fault.verdict, {fault.detail}, {}, fault.fix);
    EXPECT_EQ(problems(checks), fault.problems);
    EXPECT_EQ(exitCode, fault.problems.isEmpty() ? 0 : kExitFailed);
}

INSTANTIATE_TEST_SUITE_P(Doctor, PlantedFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// The sandbox runs no systemd, so the unit and its journal cannot be judged
// there; everything else is.
TEST_F(DoctorTest, HealthySystemIsOkThroughout)
{
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    const ukeytest::Result r = ukeyctl({"doctor"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(r.err.isEmpty()) << describe(r);
    QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kCheckNames.size()) << describe(r);
    for (int i = 0; i < lines.size(); ++i) {
        const QString &name = kCheckNames[i];
        const bool outsideSystemd = name == "unit" || name == "journal";
        const QString verdict = outsideSystemd ? "cannot tell" : "ok";
        EXPECT_TRUE(lines[i].startsWith(name + ": " + verdict + " \u2014 ")) << lines[i];
    }
    EXPECT_TRUE(lines[0].contains("the daemon owns com.lirn.ukeyvevovodriver on the system bus (pid "
                                  + QString::number(daemon.pid()) + ")"))
        << lines[0];
}

// Every check is one object with exactly these four fields, in check order,
// and says what the text output says.
TEST_F(DoctorTest, JsonCarriesNameVerdictDetailAndFixOfEveryCheck)
{
    writeRecord("bob"); // one problem, so that one fix is there
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    const ukeytest::Result json = ukeyctl({"doctor", "--json"});
    const ukeytest::Result text = ukeyctl({"doctor"});
    EXPECT_EQ(json.exitCode, kExitFailed) << describe(json);
    EXPECT_EQ(text.exitCode, kExitFailed) << describe(text);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << describe(json);
    ASSERT_TRUE(document.isArray());
    const QJsonArray checks = document.array();
    ASSERT_EQ(checks.size(), kCheckNames.size());

    QStringList expectedText;
    for (int i = 0; i < checks.size(); ++i) {
        ASSERT_TRUE(checks[i].isObject());
        const QJsonObject check = checks[i].toObject();
        const QString name = check.value("name").toString();
        // alice's PIN, in figures: the one field a check adds here.
        const bool withPins = name == "enrolments";
        EXPECT_EQ(check.keys(), withPins ? QStringList({"detail", "fix", "name", "pins", "verdict"})
                                         : QStringList({"detail", "fix", "name", "verdict"}));
        if (withPins) {
            EXPECT_EQ(
                check.value("pins").toArray(),
                QJsonArray({QJsonObject{{"user", "alice"}, {"max_tries", 10}, {"tries_left", 10}, {"locked", false}}}));
        }
        for (const QString &key : check.keys())
            EXPECT_TRUE(key == "pins" || check.value(key).isString()) << key;
        const QString verdict = check.value("verdict").toString();
        const QString detail = check.value("detail").toString();
        const QString fix = check.value("fix").toString();
        EXPECT_EQ(name, kCheckNames[i]);
        EXPECT_TRUE(QStringList({"ok", "problem", "cannot tell"}).contains(verdict)) << verdict;
        EXPECT_FALSE(detail.isEmpty()) << name;
        EXPECT_EQ(fix.isEmpty(), verdict != "problem") << name << ": " << fix;
        EXPECT_EQ(verdict == "problem", name == "enrolments") << name << ": " << detail;
        expectedText << name + ": " + verdict + " \u2014 " + detail;
        if (verdict == "problem")
            expectedText << "  fix: " + fix;
    }
    EXPECT_EQ(QString::fromUtf8(text.out), expectedText.join('\n') + '\n');
}

// alice's PIN (10 tries, as skfsim add-app makes it) after some wrong
// passwords, as the enrolments check tells it: read through the token library
// without spending a try.
struct PinStateRow {
    const char *name;
    int wrongPasswords;
    const char *fault; // a failure of SKF_GetPINInfo, or nullptr
    const char *verdict;
    QString detail; // the whole detail
    QString fix;
    QJsonObject pin; // alice's entry in --json's pins
};

const QString kEachEnrolment = "each enrolment has its record and its application: ";
const QString kLocked = "alice: the token's PIN is locked: wrong passwords used up its 10 tries, and even the right "
                        "password is refused, so alice cannot log in with the token";

const PinStateRow kPinStateRows[] = {
    {"AllTries",
     0,
     nullptr,
     "ok",
     kEachEnrolment + "alice (10 of 10 tries left)",
     "",
     {{"user", "alice"}, {"max_tries", 10}, {"tries_left", 10}, {"locked", false}}},
    {"ThreeLeft",
     7,
     nullptr,
     "ok",
     kEachEnrolment + "alice (3 of 10 tries left)",
     "",
     {{"user", "alice"}, {"max_tries", 10}, {"tries_left", 3}, {"locked", false}}},
    {"TwoLeft",
     8,
     nullptr,
     "ok",
     kEachEnrolment + "alice (only 2 of 10 tries left: 2 more wrong passwords lock the PIN)",
     "",
     {{"user", "alice"}, {"max_tries", 10}, {"tries_left", 2}, {"locked", false}}},
    {"OneLeft",
     9,
     nullptr,
     "ok",
     kEachEnrolment + "alice (only 1 of 10 tries left: one more wrong password locks the PIN)",
     "",
     {{"user", "alice"}, {"max_tries", 10}, {"tries_left", 1}, {"locked", false}}},
    {"Locked",
     10,
     nullptr,
     "problem",
     kLocked,
     "clear it with ukeyctl delete alice, then enrol alice again (ukeyctl enroll alice).",
     {{"user", "alice"}, {"max_tries", 10}, {"tries_left", 0}, {"locked", true}}},
    {"Unreadable",
     0,
     "0x0A000001",
     "ok",
     kEachEnrolment + "alice (tries left unknown: SKF_GetPINInfo failed with code 167772161 (0x0a000001))",
     "",
     {{"user", "alice"}, {"unknown", "SKF_GetPINInfo failed with code 167772161 (0x0a000001)"}}},
};

class PinStateTest : public DoctorTest, public ::testing::WithParamInterface<PinStateRow>
{
};

TEST_P(PinStateTest, EnrolmentsCheckTellsTheTriesLeft)
{
    const PinStateRow &row = GetParam();
    for (int n = 0; n < row.wrongPasswords; ++n)
        ASSERT_NE(ukeytest::skfsim({"verify-pin", "tok1", "alice", "wrong-secret"}).exitCode, 0);
    if (row.fault)
        skfsimOk({"fail", "SKF_GetPINInfo", row.fault});
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    int exitCode = -1;
    const QJsonObject check = doctor(exitCode).value("enrolments");
    EXPECT_EQ(check.value("verdict").toString(), row.verdict);
    EXPECT_EQ(check.value("detail").toString(), row.detail);
    EXPECT_EQ(check.value("fix").toString(), row.fix);
    EXPECT_EQ(check.value("pins").toArray(), QJsonArray({row.pin}));
    EXPECT_EQ(exitCode, QString(row.verdict) == "problem" ? kExitFailed : 0);
    EXPECT_EQ(applications().value("alice").toObject().value("user_retries_left").toInt(), 10 - row.wrongPasswords)
        << "doctor spent a try";
}

INSTANTIATE_TEST_SUITE_P(Rows, PinStateTest, ::testing::ValuesIn(kPinStateRows),
                         [](const ::testing::TestParamInfo<PinStateRow> &info) { return info.param.name; });

// Device nodes as udev leaves them, each made with /dev/null's numbers.
struct DeviceNode {
    const char *path;
    bool helpersGroup; // or root's
    mode_t mode;
};

// What is under /dev, and what doctor's token devices check says of it.
struct TokenDevicesRow {
    const char *name;
    std::vector<DeviceNode> nodes;
    bool withoutGroup; // /etc/group without lirn-ukey-skf
    const char *verdict;
    QString detail; // the whole detail
    QString fix;    // a piece of the fix
};

const TokenDevicesRow kTokenDevicesRows[] = {
    {"NoToken",
     {{"/dev/hidraw4", false, 0600}},
     false,
     "ok",
     "no device node is open to the group lirn-ukey-skf now (a token plugged in gets one)",
     ""},
    {"TokensNodesNotTheKeyboards",
     {{"/dev/bus/usb/001/002", true, 0664},
      {"/dev/bus/usb/001/003", false, 0664}, // a keyboard
      {"/dev/hidraw3", true, 0660},
      {"/dev/hidraw4", false, 0600}, // a keyboard's
      {"/dev/ttyACM0", true, 0660},  // tagged
      {"/dev/ttyACM1", true, 0640}}, // the group only reads it
     false,
     "ok",
     "the token library's process (group lirn-ukey-skf) may open /dev/bus/usb/001/002, /dev/hidraw3, "
     "/dev/ttyACM0",
     ""},
    {"NoGroup",
     {{"/dev/hidraw3", true, 0660}},
     true,
     "problem",
     "this system has no group lirn-ukey-skf: the token library's process can open no token",
     "reinstall the package, which makes the group, then run udevadm trigger"},
};

class TokenDevices : public DoctorTest, public ::testing::WithParamInterface<TokenDevicesRow>
{
protected:
    void TearDown() override
    {
        for (const DeviceNode &node : GetParam().nodes)
            unlink(node.path);
        if (groupHidden && umount("/etc/group") == 0)
            QFile::remove(kHiddenGroupCopy);
        DoctorTest::TearDown();
    }

    // A copy of /etc/group without the helper's group, over /etc/group.
    void hideGroup()
    {
        const QString copy = kHiddenGroupCopy;
        QFile system("/etc/group");
        QFile file(copy);
        ASSERT_TRUE(system.open(QIODevice::ReadOnly) && file.open(QIODevice::WriteOnly));
        for (const QByteArray &line : system.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith("lirn-ukey-skf:"))
                file.write(line + '\n');
        }
        file.close();
        ASSERT_EQ(mount(QFile::encodeName(copy).constData(), "/etc/group", nullptr, MS_BIND, nullptr), 0)
            << strerror(errno);
        groupHidden = true;
    }

    const QString kHiddenGroupCopy = "/run/doctor-test-group";

    bool groupHidden = false;
};

TEST_P(TokenDevices, DoctorListsTheNodesTheHelperMayOpen)
{
    const TokenDevicesRow &row = GetParam();
    const gid_t group = ukeytest::helperGroup();
    ASSERT_TRUE(QDir().mkpath("/dev/bus/usb/001"));
    for (const DeviceNode &node : row.nodes) {
        ASSERT_EQ(mknod(node.path, S_IFCHR | node.mode, makedev(1, 3)), 0) << node.path << ": " << strerror(errno);
        ASSERT_EQ(chown(node.path, 0, node.helpersGroup ? group : 0), 0) << node.path;
        ASSERT_EQ(chmod(node.path, node.mode), 0) << node.path;
    }
    if (row.withoutGroup) {
        ASSERT_NO_FATAL_FAILURE(hideGroup());
    }
    int exitCode = -1;
    const QJsonObject check = doctor(exitCode).value("token devices");
    EXPECT_EQ(check.value("detail").toString(), row.detail);
    expectCheck(check, row.verdict, {}, {}, row.fix);
    const ukeytest::Result text = ukeyctl({"doctor"});
    EXPECT_TRUE(
        text.out.contains(("\ntoken devices: " + QString(row.verdict) + " \u2014 " + row.detail + "\n").toUtf8()))
        << describe(text);
}

INSTANTIATE_TEST_SUITE_P(Doctor, TokenDevices, ::testing::ValuesIn(kTokenDevicesRows),
                         [](const ::testing::TestParamInfo<TokenDevicesRow> &info) {
                             return std::string(info.param.name);
                         });

// doctor reads; it writes nothing, and of the token library it calls only
// what lists tokens and applications.
TEST_F(DoctorTest, ChangesNothing)
{
    writeRecord("bob");
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    ASSERT_TRUE(QFile::remove(ukeytest::kPresenceMarker));
    ASSERT_NO_FATAL_FAILURE(sqlite("update dev_info set status = 0"));

    const auto snapshot = [] {
        QFile db(ukeytest::kTesselDb);
        db.open(QIODevice::ReadOnly);
        return QStringList{ukeytest::skfsim({"show", "tok1", "--json"}).out,
                           QCryptographicHash::hash(db.readAll(), QCryptographicHash::Sha256).toHex(),
                           QDir("/opt/Tessel/db").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(','),
                           QDir(ukeytest::kDataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(','),
                           QDir("/dev/input").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',')};
    };
    const QStringList before = snapshot();

    QTemporaryDir logDir;
    ukeytest::handToTokenLibrary(logDir.path()); // the test-load runs as the helper's user
    const QString log = logDir.path() + "/calls";
    qputenv("SKFSIM_LOG", log.toLocal8Bit());
    const ukeytest::Result r = ukeyctl({"doctor"});
    qunsetenv("SKFSIM_LOG");
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);

    EXPECT_EQ(snapshot(), before);
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly)) << "doctor made no call into the token library";
    QSet<QString> entryPoints;
    for (const QByteArray &line : calls.readAll().split('\n')) {
        if (!line.isEmpty())
            entryPoints.insert(QString::fromLatin1(line.split(' ').value(1)));
    }
    // Only calls that read: the PIN's tries are read without a check of a PIN.
    EXPECT_EQ(entryPoints, QSet<QString>({"SKF_EnumDev", "SKF_ConnectDev", "SKF_EnumApplication", "SKF_OpenApplication",
                                          "SKF_GetPINInfo", "SKF_CloseApplication", "SKF_DisConnectDev"}));
    EXPECT_FALSE(r.out.contains("alice-secret"));
}

// A token library that never returns holds up neither doctor nor its
// verdict: the test-load gives up at its deadline and names the entry point.
TEST_F(DoctorTest, StalledLibraryIsAProblemNamingTheEntryPoint)
{
    skfsim({"fail", "SKF_EnumDev", "hold"});
    const ukeytest::Result r = ukeytest::run("ukeyctl", {"doctor"}, {}, 60000);
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.out.contains("token: problem \u2014 the token library cannot list tokens: SKF_EnumDev did "
                               "not return within 10 s\n"))
        << describe(r);
}

TEST_F(DoctorTest, UsageErrorsExit2)
{
    for (const QStringList &args : {QStringList{"doctor", "alice"}, QStringList{"status", "--json"},
                                    QStringList{"doctor", "--yes"}, QStringList{"doctor", "--password-stdin"}}) {
        const ukeytest::Result r = ukeyctl(args);
        EXPECT_EQ(r.exitCode, kExitUsage) << args.join(' ') << "\n" << describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ');
    }
}

// What systemd says about the unit and what the journal holds, as doctor
// reads them: stand-ins for systemctl and journalctl answer it, and
// /run/systemd/system (in the sandbox's own /run) says systemd runs.
struct SystemdView {
    const char *name;
    const char *unitProperties; // what `systemctl show` prints
    const char *journal;        // what `journalctl -o cat` prints; nullptr: it fails
    bool executableStackLibrary;
    QMap<QString, QString> verdicts; // check name -> verdict
    QMap<QString, QString> details;  // check name -> a piece of its detail
    QStringList problems;            // every check with the verdict "problem"
    // With a fault planted, the daemon starts as its unit starts it, and what
    // it writes is the journal.
    std::function<void()> plant = {};
    qint64 inStateSeconds = -1;               // how long ago the unit's state changed; -1: systemctl does not say
    QMap<QString, QStringList> findings = {}; // check name -> its whole detail and fix
};

std::ostream &operator<<(std::ostream &os, const SystemdView &view)
{
    return os << view.name;
}

const char kRunning[] = "LoadState=loaded\nActiveState=active\nSubState=running\nResult=success\nMainPID=4242\n"
                        "MemoryDenyWriteExecute=yes\n";
const char kStarting[] = "LoadState=loaded\nActiveState=activating\nSubState=start\nResult=success\nMainPID=4242\n"
                         "MemoryDenyWriteExecute=yes\n";
const char kStopping[] =
    "LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nResult=success\nMainPID=4242\n"
    "MemoryDenyWriteExecute=yes\n";
const char kCleanStart[] = "LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so\n0x55d0c0a0\n"
                           "SKF_EnumDev dwRet=0\n\n";
const QByteArray kStopStuck = kCleanStart + QByteArray("SKF_DisConnectDev dwRet=0\n");
const QString kSaid = "since its last start the daemon said: ";
const char kStallLine[] = "token library call SKF_VerifyPIN has not returned after 15 s: its process is stopped "
                          "and the token's presence withdrawn";
const QByteArray kStalledStart = kCleanStart + QByteArray(kStallLine) + "\ntoken removed\n";
const QStringList kMaskedByAnAdministrator = {
    "lirn-ukey-driver-vevovo.service is masked: nothing starts it and the bus refuses its callers",
    "an administrator masked it: run systemctl unmask lirn-ukey-driver-vevovo.service, then systemctl restart "
    "lirn-ukey-driver-vevovo.service."};
const char kLockLine[] = "presence not recorded: updating dev_info in /opt/Tessel/db/tessel.db failed: database "
                         "is locked Unable to execute statement; trying again for up to 120 s";
const QByteArray kLockedAfterStart = kCleanStart + QByteArray(kLockLine) + "\n";
const QByteArray kLockedThenRecorded =
    kLockedAfterStart + "presence recorded: dev_info in /opt/Tessel/db/tessel.db says 1, at try 5\n";

const SystemdView kSystemdViews[] = {
    {"running_and_quiet",
     kRunning,
     kCleanStart,
     false,
     {{"unit", "ok"}, {"journal", "ok"}},
     {{"unit", "lirn-ukey-driver-vevovo.service is running (active/running, pid 4242)"},
      {"journal", "without complaint"}},
     {}},
    {"not_installed",
     "LoadState=not-found\nActiveState=inactive\nSubState=dead\nResult=success\nMainPID=0\n"
     "MemoryDenyWriteExecute=no\n",
     "",
     true,
     {{"unit", "problem"}, {"journal", "cannot tell"}, {"token library", "problem"}},
     {{"unit", "is not installed (not-found)"},
      {"journal", "has not started since boot"},
      {"token library", "MemoryDenyWriteExecute=yes"}},
     // The daemon cannot use that library, so the marks of a token are stale.
     {"unit", "token library", "presence marker", "framework database"}},
    {"failed",
     "LoadState=loaded\nActiveState=failed\nSubState=failed\nResult=exit-code\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kCleanStart,
     false,
     {{"unit", "problem"}},
     {{"unit", "failed (exit-code)"}},
     {"unit"}},
    {"failed_and_restarting",
     "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nResult=exit-code\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kCleanStart,
     false,
     {{"unit", "problem"}},
     {{"unit", "failed (exit-code)"}},
     {"unit"},
     {},
     1},
    {"starting",
     kStarting,
     kCleanStart,
     false,
     {{"unit", "cannot tell"}},
     {{"unit", "is starting (activating/start, for "}},
     {},
     {},
     3},
    {"start_that_does_not_end",
     kStarting,
     "LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so\n0x55d0c0a0\n",
     false,
     {{"unit", "problem"}},
     {{"unit", " s (activating/start), longer than its start takes: it is stalled in its start-up; its last "
               "lines: LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so"
               " | 0x55d0c0a0"}},
     {"unit"},
     {},
     60},
    // A stop takes a moment; one that does not end keeps the daemon from
    // starting again.
    {"stopping",
     kStopping,
     kCleanStart,
     false,
     {{"unit", "cannot tell"}},
     {{"unit", "is stopping (deactivating/stop-sigterm, for "}},
     {},
     {},
     2},
    {"stop_that_does_not_end",
     kStopping,
     kStopStuck.constData(),
     false,
     {{"unit", "problem"}},
     {{"unit", " s (deactivating/stop-sigterm), longer than its stop takes: it is stuck in its stop; its last "
               "lines: LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so | 0x55d0c0a0 | SKF_EnumDev "
               "dwRet=0 | SKF_DisConnectDev dwRet=0"}},
     {"unit"},
     {},
     60},
    {"inactive_until_called",
     "LoadState=loaded\nActiveState=inactive\nSubState=dead\nResult=success\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kCleanStart,
     false,
     {{"unit", "ok"}},
     {{"unit", "the bus starts it at the first call"}},
     {}},
    {"complaint_before_last_start",
     kRunning,
     "LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so\n"
     "lirn-ukey-driver-vevovo   dlopen   so  faild\n"
     "token library /usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so cannot be loaded: no such file\n"
     "LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so\n0x55d0c0a0\n",
     false,
     {{"journal", "ok"}},
     {{"journal", "without complaint"}},
     {}},
    // One row for each kind of complaint line: the syslog line of a library
    // that does not open, then the daemon's own lines on standard error.
    {"syslog_line_since_last_start",
     kRunning,
     "LoadSKF, exePath=/usr/lib/x86_64-linux-gnu/libSKFAPI-x64.so\n"
     "lirn-ukey-driver-vevovo   dlopen   so  faild\n",
     false,
     {{"journal", "problem"}},
     {{"journal", "dlopen   so  faild"}},
     {"journal"}},
    {"token_library_line",
     kRunning,
     nullptr,
     false,
     {{"journal", "problem"}, {"entry points", "ok"}},
     {{"journal", kSaid + kLibraryLine + " lacks entry points: its helper reports: SKF_GenerateAgreementDataWithECC"}},
     {"journal"},
     [] { ukeytest::installTokenLibrary(ukeytest::libPath("libskfgap.so")); }},
    {"presence_not_recorded_line",
     kRunning,
     nullptr,
     false,
     {{"journal", "problem"}},
     {{"journal", kSaid + "presence not recorded: /opt/Tessel/db/tessel.db does not exist"}},
     {"journal", "framework database"},
     [] { ASSERT_TRUE(QFile::remove(ukeytest::kTesselDb)); }},
    {"presence_marker_line",
     kRunning,
     nullptr,
     false,
     {{"journal", "problem"}},
     {{"journal", kSaid + "presence marker: \"touch /dev/input/vevokey3000\" failed"}},
     {"journal", "presence marker"},
     [] { ASSERT_EQ(::rmdir("/dev/input"), 0); }},
    {"data_directory_line",
     kRunning,
     nullptr,
     false,
     {{"journal", "problem"}},
     {{"journal", kSaid
                      + "data directory /usr/share/lirn-authentication/modes/ukey-vevovo/data/ cannot be "
                        "created"}},
     {"journal", "data directory", "enrolments"},
     makeDataDirectoryAFile},
    // A token library that stalls costs the driver nothing but the call: its
    // unit goes on running, and the stall is the token library process's.
    {"running_after_a_stall",
     kRunning,
     kStalledStart.constData(),
     false,
     {{"unit", "ok"}, {"token library process", "problem"}, {"journal", "problem"}},
     {{"unit", "lirn-ukey-driver-vevovo.service is running (active/running, pid 4242)"},
      {"token library process", "SKF_VerifyPIN stalled once"},
      {"journal", kSaid + kStallLine}},
     {"token library process", "journal"}},
    // A unit that failed did not fail of a stall: the stall is the token
    // library process's, and the unit's failure has reasons of its own.
    {"failed_with_a_stall_in_the_journal",
     "LoadState=loaded\nActiveState=failed\nSubState=failed\nResult=exit-code\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kStalledStart.constData(),
     false,
     {{"unit", "problem"}},
     {},
     {"unit", "token library process", "journal"},
     {},
     -1,
     {{"unit",
       {"lirn-ukey-driver-vevovo.service failed (exit-code)",
        "read why in journalctl -u lirn-ukey-driver-vevovo.service -b, mend that, then run systemctl restart "
        "lirn-ukey-driver-vevovo.service."}}}},
    // Only an administrator masks the unit, whatever the journal holds.
    {"masked_with_a_stall_in_the_journal",
     "LoadState=masked\nActiveState=inactive\nSubState=dead\nResult=success\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kStalledStart.constData(),
     false,
     {{"unit", "problem"}, {"journal", "problem"}},
     {{"unit", "lirn-ukey-driver-vevovo.service is masked: nothing starts it and the bus refuses its callers"}},
     {"unit", "token library process", "journal"},
     {},
     -1,
     {{"unit", kMaskedByAnAdministrator}}},
    {"masked_by_an_administrator",
     "LoadState=masked\nActiveState=inactive\nSubState=dead\nResult=success\nMainPID=0\n"
     "MemoryDenyWriteExecute=yes\n",
     kCleanStart,
     false,
     {{"unit", "problem"}, {"journal", "ok"}},
     {{"unit", "lirn-ukey-driver-vevovo.service is masked: nothing starts it and the bus refuses its callers"}},
     {"unit"},
     {},
     -1,
     {{"unit", kMaskedByAnAdministrator}}},
    // A framework that holds its database: the daemon's update waits and is
    // tried again; once it went through, the lock is no complaint any more.
    {"locked_database_line",
     kRunning,
     kLockedAfterStart.constData(),
     false,
     {{"journal", "problem"}},
     {{"journal", kSaid + kLockLine}},
     {"journal"}},
    {"locked_database_then_recorded",
     kRunning,
     kLockedThenRecorded.constData(),
     false,
     {{"journal", "ok"}},
     {{"journal", "without complaint"}},
     {}},
    {"journal_unreadable",
     kRunning,
     nullptr,
     false,
     {{"journal", "cannot tell"}},
     {{"journal", "the journal cannot be read: No journal files were found."}},
     {}},
    {"drop_in_allows_executable_stack",
     "LoadState=loaded\nActiveState=active\nSubState=running\nResult=success\nMainPID=4242\n"
     "MemoryDenyWriteExecute=no\n",
     kCleanStart,
     true,
     {{"token library", "ok"}},
     {{"token library", "which the unit allows (MemoryDenyWriteExecute=no)"}},
     {}},
};

// What `journalctl -o json --output-fields=MESSAGE,_UID,_COMM,_PID` prints of
// the unit's lines: one object a line, with the line and when it was written
// (now, or AGE seconds before when the line begins "@-AGE ", SECONDS after
// for "@+SECONDS "), and who wrote it: the daemon's main process mainPid as
// root (_UID 0, _COMM its name cut to 15 characters), or, for a line that
// begins "@uid=N " or "@pid=N ", that user or that process (a line the token
// library wrote in the daemon's words). A line that begins "@bytes " has its
// MESSAGE as journald gives a line it does not take for printable text: an
// array of its bytes.
QByteArray asJournalJson(const QByteArray &text, qint64 nowMs, const QByteArray &mainPid)
{
    QByteArray json;
    const QRegularExpression aged("^@([-+]\\d+) ");
    QList<QByteArray> lines = text.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        qint64 writtenMs = nowMs;
        const QRegularExpressionMatch age = aged.match(QString::fromUtf8(line));
        if (age.hasMatch()) {
            writtenMs += age.captured(1).toLongLong() * 1000;
            line = line.mid(age.capturedLength());
        }
        QString uid = "0", pid = QString::fromUtf8(mainPid);
        const QRegularExpressionMatch writer = QRegularExpression("^@(uid|pid)=(\\d+) ").match(QString::fromUtf8(line));
        if (writer.hasMatch()) {
            (writer.captured(1) == "uid" ? uid : pid) = writer.captured(2);
            line = line.mid(writer.capturedLength());
        }
        QJsonObject entry = {{"__REALTIME_TIMESTAMP", QString::number(writtenMs * 1000)},
                             {"__MONOTONIC_TIMESTAMP", "123456789"},
                             {"MESSAGE", QString::fromUtf8(line)},
                             {"_UID", uid},
                             {"_COMM", "lirn-ukey-drive"},
                             {"_PID", pid}};
        if (line.startsWith("@bytes ")) {
            QJsonArray bytes;
            for (char byte : line.mid(7))
                bytes.append(int(uchar(byte)));
            entry["MESSAGE"] = bytes;
        }
        json += QJsonDocument(entry).toJson(QJsonDocument::Compact) + "\n";
    }
    return json;
}

// The MainPID systemctl's answer gives the unit.
QByteArray mainPidOf(const QByteArray &unit)
{
    const QRegularExpressionMatch pid = QRegularExpression("(?m)^MainPID=(\\d+)$").match(QString::fromUtf8(unit));
    return pid.hasMatch() ? pid.captured(1).toUtf8() : QByteArray("0");
}

// Stand-ins for systemctl and journalctl, first on PATH while the test runs.
class SystemdStandIns : public DoctorTest
{
protected:
    void TearDown() override
    {
        QDir("/run/systemd").removeRecursively();
        qputenv("PATH", savedPath);
        DoctorTest::TearDown();
    }

    // A stand-in that answers only the arguments doctor should give.
    void writeStandIn(const QString &program, const QString &expectedArguments, const QByteArray &answer,
                      bool fails = false)
    {
        QFile::remove(standIns.path() + "/" + program + ".answer");
        QFile text(standIns.path() + "/" + program + ".answer");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write(answer) == answer.size());
        text.close();
        QFile script(standIns.path() + "/" + program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "[ \"$*\" = '"
                     + expectedArguments.toLocal8Bit() + "' ] || { echo \"unexpected: $*\" >&2; exit 3; }\n"
                     + (fails ? QByteArray("cat \"$0.answer\" >&2; exit 1\n") : QByteArray("cat \"$0.answer\"\n")));
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // systemd runs (its directory in the sandbox's own /run), says unit of the
    // daemon's unit, and its journal holds journal (or cannot be read): lines
    // written now, or as asJournalJson says.
    void standInForSystemd(const QByteArray &unit, const QByteArray &journal, bool journalFails = false)
    {
        ASSERT_TRUE(standIns.isValid());
        ASSERT_TRUE(QDir().mkpath("/run/systemd/system"));
        now = QDateTime::currentMSecsSinceEpoch();
        ASSERT_NO_FATAL_FAILURE(writeStandIn("systemctl",
                                             "show lirn-ukey-driver-vevovo.service -p "
                                             "LoadState,ActiveState,SubState,Result,MainPID,MemoryDenyWriteExecute,"
                                             "StateChangeTimestampMonotonic",
                                             unit));
        ASSERT_NO_FATAL_FAILURE(writeStandIn(
            "journalctl",
            "-u lirn-ukey-driver-vevovo.service -b -o json --output-fields=MESSAGE,_UID,_COMM,_PID "
            "--no-pager -q",
            journalFails ? QByteArray("No journal files were found.\n") : asJournalJson(journal, now, mainPidOf(unit)),
            journalFails));
        qputenv("PATH", standIns.path().toLocal8Bit() + ":" + savedPath);
    }

    // When the journal's lines of "now" were written, and a time shown as
    // doctor shows it: "{-N}" in text is N seconds before now, "{+N}" after.
    QString withTimes(QString text) const
    {
        const QRegularExpression offset("\\{([-+]\\d+)\\}");
        for (QRegularExpressionMatch match = offset.match(text); match.hasMatch(); match = offset.match(text))
            text.replace(match.captured(), QDateTime::fromMSecsSinceEpoch(now + match.captured(1).toLongLong() * 1000)
                                               .toString("yyyy-MM-dd HH:mm:ss"));
        return text;
    }

    QTemporaryDir standIns;
    const QByteArray savedPath = qgetenv("PATH");
    qint64 now = 0; // when the journal's lines of "now" were written, after the library was put in place
};

class UnderSystemd : public SystemdStandIns, public ::testing::WithParamInterface<SystemdView>
{
};

// systemd's monotonic clock reading of seconds ago, in microseconds.
QByteArray monotonicSecondsAgo(qint64 seconds)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return QByteArray::number((qint64(now.tv_sec) - seconds) * 1000000 + now.tv_nsec / 1000);
}

TEST_P(UnderSystemd, DoctorReadsTheUnitAndItsJournal)
{
    const SystemdView &view = GetParam();
    ASSERT_TRUE(standIns.isValid());
    QByteArray journal = view.journal ? QByteArray(view.journal) : QByteArray();
    if (view.plant) {
        ASSERT_NO_FATAL_FAILURE(view.plant());
        ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
        journal = daemon.out() + daemon.err();
        ASSERT_TRUE(journal.startsWith("LoadSKF, exePath=")) << journal;
    } else {
        // Marked as a daemon that ran earlier left them.
        ASSERT_TRUE(ukeytest::run("touch", {ukeytest::kPresenceMarker}).exitCode == 0);
        ASSERT_NO_FATAL_FAILURE(sqlite("update dev_info set status = 1"));
    }
    QByteArray unit = view.unitProperties;
    QElapsedTimer sinceStateChange; // started before the change is planted: never less than the time since
    if (view.inStateSeconds >= 0) {
        sinceStateChange.start();
        unit += "StateChangeTimestampMonotonic=" + monotonicSecondsAgo(view.inStateSeconds) + "\n";
    }
    ASSERT_NO_FATAL_FAILURE(standInForSystemd(unit, journal, view.journal == nullptr && !view.plant));
    if (view.executableStackLibrary) {
        const QString copy = QDir::tempPath() + "/doctor-execstack.so";
        ASSERT_NO_FATAL_FAILURE(writeExecutableStackCopy(ukeytest::libPath("libskfsim.so"), copy));
        ukeytest::installTokenLibrary(copy);
    }

    int exitCode = -1;
    const QMap<QString, QJsonObject> checks = doctor(exitCode);
    const QString unitDetail = checks.value("unit").value("detail").toString();
    const QRegularExpressionMatch inState = QRegularExpression(" for (\\d+) s\\b").match(unitDetail);
    if (view.inStateSeconds >= 0 && inState.hasMatch()) {
        // The state's age as doctor read it: what was planted, plus at most
        // the time this test measured from planting to doctor's end.
        const qint64 seconds = inState.captured(1).toLongLong();
        const qint64 measured = (sinceStateChange.elapsed() + 999) / 1000;
        EXPECT_GE(seconds, view.inStateSeconds) << unitDetail;
        EXPECT_LE(seconds, view.inStateSeconds + measured) << unitDetail;
        // A machine that took seconds from planting to doctor's reading may
        // have carried a short state past what a start or a stop takes:
        // doctor's verdict is then right for another row.
        if (seconds > view.inStateSeconds
            && checks.value("unit").value("verdict").toString() != view.verdicts.value("unit"))
            GTEST_SKIP() << "doctor read the unit's state " << seconds << " s after it changed, not the row's "
                         << view.inStateSeconds << " s: this machine was too slow for the row (" << unitDetail << ")";
    }
    for (auto it = view.verdicts.cbegin(); it != view.verdicts.cend(); ++it)
        EXPECT_EQ(checks.value(it.key()).value("verdict").toString(), it.value())
            << it.key() << ": " << checks.value(it.key()).value("detail").toString();
    for (auto it = view.details.cbegin(); it != view.details.cend(); ++it)
        EXPECT_TRUE(checks.value(it.key()).value("detail").toString().contains(it.value()))
            << it.key() << ": " << checks.value(it.key()).value("detail").toString() << "\nlacks\n"
            << it.value();
    for (auto it = view.findings.cbegin(); it != view.findings.cend(); ++it) {
        const QJsonObject check = checks.value(it.key());
        EXPECT_EQ(QStringList({check.value("detail").toString(), check.value("fix").toString()}), it.value())
            << it.key();
    }
    EXPECT_EQ(problems(checks), view.problems);
    EXPECT_EQ(exitCode, view.problems.isEmpty() ? 0 : kExitFailed);
}

INSTANTIATE_TEST_SUITE_P(Doctor, UnderSystemd, ::testing::ValuesIn(kSystemdViews),
                         [](const ::testing::TestParamInfo<SystemdView> &info) {
                             return std::string(info.param.name);
                         });

// What the token library was refused shows beside a count of no token, read
// only from lines the daemon wrote: the library runs as another user and can
// write the daemon's words to the journal, but not as root from the daemon's
// process. Each row plants lines after the daemon's own and says which
// refusals doctor must show.
TEST_F(SystemdStandIns, RefusalsBesideNoTokenComeOnlyFromTheDaemon)
{
    const QByteArray refusedSocket = "token library SKF_EnumDev opened an IPv4 socket: refused\n";
    const struct {
        const char *name;
        QByteArray planted;
        QStringList shown; // "where|what"
    } rows[] = {
        {"written by the daemon", refusedSocket, {"SKF_EnumDev|opened an IPv4 socket"}},
        {"written by another user", "@uid=990 " + refusedSocket, {}},
        {"written by another process", "@pid=77 " + refusedSocket, {}},
        {"hidden behind a start of another process",
         refusedSocket + "@pid=77 LoadSKF, exePath=" + ukeytest::kLibraryPath.toUtf8() + "\n",
         {"SKF_EnumDev|opened an IPv4 socket"}},
        {"the daemon's beside forged ones",
         "@uid=990 token library SKF_ConnectDev set up an io_uring: refused\n" + refusedSocket
             + "@pid=77 token library while loading made a system call of another ABI: refused\n",
         {"SKF_EnumDev|opened an IPv4 socket"}},
    };
    skfsimOk({"unplug", "tok1", "--no-event"});
    ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
    const QByteArray daemonLines = daemon.out() + daemon.err();
    ASSERT_TRUE(daemonLines.startsWith("LoadSKF, exePath=")) << daemonLines.toStdString();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(
            standInForSystemd("LoadState=loaded\nActiveState=active\nSubState=running\nResult=success\nMainPID=4242\n",
                              daemonLines + row.planted));
        int exitCode = -1;
        const QJsonObject token = doctor(exitCode).value("token");
        EXPECT_EQ(token.value("verdict").toString(), "problem") << QJsonDocument(token).toJson().toStdString();
        QStringList shown;
        for (const QJsonValue &refusal : token.value("refusals").toArray())
            shown << refusal.toObject().value("where").toString() + "|" + refusal.toObject().value("what").toString();
        EXPECT_EQ(shown, row.shown) << QJsonDocument(token).toJson().toStdString();
        const QString detail = token.value("detail").toString();
        EXPECT_TRUE(detail.startsWith(QString("the daemon (pid %1) counts no token").arg(daemon.pid())))
            << detail.toStdString();
        EXPECT_EQ(detail.contains("SKF_EnumDev opened an IPv4 socket"), !row.shown.isEmpty()) << detail.toStdString();
        EXPECT_FALSE(detail.contains("io_uring") || detail.contains("another ABI")) << detail.toStdString();
    }
}

// The process that holds the token library for the running daemon: which
// one, how it is confined, and how the helpers failed in this boot, read from
// /proc and from the journal (the daemon's own lines, and lines planted before
// and after them: "{helper}" in a planted line is its helper's pid, "@-AGE "
// and "@+SECONDS" as in asJournalJson; "{-AGE}" or "{+SECONDS}" in an expected piece is that
// time as doctor shows it).
struct ProcessRow {
    const char *name;
    bool daemonRuns;
    std::function<void(ukeytest::Daemon &)> beforeStart; // may be empty
    std::function<void()> atWork;                        // once it runs (may be empty)
    QByteArray planted;                                  // journal lines after the daemon's
    const char *verdict;
    QStringList details;           // pieces of the detail
    QString fix;                   // a piece of the fix; "": there is none
    QByteArray plantedBefore = {}; // the lines of an earlier start in this boot
    QStringList absent = {};       // pieces the detail must not have
};

std::ostream &operator<<(std::ostream &os, const ProcessRow &row)
{
    return os << row.name;
}

const QString kHelperHolds = "process {helper} (lirn-ukey-skf-helper) holds " + ukeytest::kLibraryPath
                             + ": user lirn-ukey-skf, no capabilities, no new privileges, a seccomp filter, ";
const QString kLibraryFix = "update or reinstall it and try the token on another USB port; systemctl restart "
                            "lirn-ukey-driver-vevovo.service starts afresh (and ends a back-off).";
const QString kFailedInThisBoot = "in this boot the token library's process failed: ";

QByteArray stalledIn(const char *entryPoint)
{
    return QByteArray("token library call ") + entryPoint
           + " has not returned after 15 s: its process is stopped and the token's presence withdrawn\n";
}

const QByteArray kCrashInDevAuth = "token library process died in SKF_DevAuth: killed by signal 11 (Segmentation "
                                   "fault); the token's presence is withdrawn\n";
const QByteArray kBackOffLine = "token library process failed 3 times within 300 s: no new one is started for "
                                "300 s; every token call fails at once until then\n";

// Test calls are bounded at 1.5 s, and the simulated token holds
// SKF_GetDevInfo times times: each getDeviceName meets one stall.
std::function<void(ukeytest::Daemon &)> stallsInGetDevInfo(int times)
{
    return [times](ukeytest::Daemon &daemon) {
        daemon.setEnv("UKEY_TEST_CALL_BOUND_MS", "1500");
        skfsimOk({"fail", "SKF_GetDevInfo", "hold", "--count", QString::number(times)});
    };
}

std::function<void()> askForTheName(int times)
{
    return [times] {
        ukeytest::Client client;
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(client.call("getDeviceName", {}, 30000).type(), QDBusMessage::ReplyMessage);
    };
}

const ProcessRow kProcessRows[] = {
    {"clean_start", true, {}, {}, "", "ok", {kHelperHolds + "landlock ABI "}, ""},
    {"no_daemon",
     false,
     {},
     {},
     "",
     "cannot tell",
     {"the daemon is not running, so no process holds the token library"},
     ""},
    {"library_not_used",
     true,
     [](ukeytest::Daemon &) { ukeytest::installTokenLibrary(ukeytest::libPath("libskfnodevauth.so")); },
     {},
     "",
     "ok",
     {"the daemon does not use " + ukeytest::kLibraryPath
      + " (see token library and entry points), so "
        "no process holds it"},
     ""},
    {"stall_line",
     true,
     {},
     {},
     stalledIn("SKF_VerifyPIN"),
     "problem",
     {kHelperHolds, kFailedInThisBoot + "SKF_VerifyPIN stalled once (at {-0})"},
     "the vendor's token library stalls or crashes in SKF_VerifyPIN: " + kLibraryFix},
    // journald gives a line it does not take for printable text as its bytes.
    {"stall_line_as_bytes",
     true,
     {},
     {},
     "@bytes " + stalledIn("SKF_VerifyPIN"),
     "problem",
     {kFailedInThisBoot + "SKF_VerifyPIN stalled once (at {-0})"},
     "stalls or crashes in SKF_VerifyPIN: "},
    {"crash_and_stalls_counted_per_entry_point",
     true,
     {},
     {},
     stalledIn("SKF_VerifyPIN") + kCrashInDevAuth + stalledIn("SKF_VerifyPIN"),
     "problem",
     {kFailedInThisBoot
      + "SKF_VerifyPIN stalled 2 times (last at {-0}), SKF_DevAuth: the process died (killed "
        "by signal 11 (Segmentation fault)) once (at {-0})"},
     "stalls or crashes in SKF_VerifyPIN, SKF_DevAuth: " + kLibraryFix},
    // A login that met the stalls before the daemon last started: they are
    // this boot's all the same. (Their times lie ahead: the library was put in
    // place a moment ago, and lines before that would be an older library's.)
    {"failures_before_the_daemon_last_started",
     true,
     {},
     {},
     "",
     "problem",
     {kHelperHolds, kFailedInThisBoot
                        + "SKF_VerifyPIN stalled 2 times (last at {+20}), SKF_DevAuth: the "
                          "process died (killed by signal 11 (Segmentation fault)) once (at {+30})"},
     "stalls or crashes in SKF_VerifyPIN, SKF_DevAuth: " + kLibraryFix,
     QByteArray(kCleanStart) + "@+10 " + stalledIn("SKF_VerifyPIN") + "@+20 " + stalledIn("SKF_VerifyPIN") + "@+30 "
         + kCrashInDevAuth},
    // The library was put in place after them (the sandbox copies it for each test).
    {"failures_before_the_library_changed",
     true,
     {},
     {},
     "",
     "ok",
     {kHelperHolds, "3 failures in this boot were of " + ukeytest::kLibraryPath
                        + " as it was before it changed "
                          "at "},
     "",
     QByteArray("@-600 ") + kCleanStart + "@-590 " + stalledIn("SKF_VerifyPIN") + "@-580 " + stalledIn("SKF_VerifyPIN")
         + "@-570 " + kCrashInDevAuth},
    {"back_off_over",
     true,
     {},
     {},
     "@-400 " + kBackOffLine,
     "ok",
     {kHelperHolds, "the back-off of 300 s after 3 failures is over"},
     ""},
    // The back-off ended with the daemon that wrote it, though the one started
    // since has started no process yet (its first one did not load).
    {"back_off_of_an_earlier_start",
     true,
     [](ukeytest::Daemon &daemon) {
         daemon.setEnv("UKEY_TEST_CALL_BOUND_MS", "1500");
         skfsimOk({"hang-at-load", "on"});
     },
     [] {
         skfsimOk({"hang-at-load", "off"});
     },
     "",
     "problem",
     {kFailedInThisBoot + "SKF_VerifyPIN stalled 3 times (last at {-0}), dlopen stalled once (at {-0})"},
     "stalls or crashes in SKF_VerifyPIN, dlopen: ",
     kCleanStart + stalledIn("SKF_VerifyPIN") + stalledIn("SKF_VerifyPIN") + stalledIn("SKF_VerifyPIN") + kBackOffLine,
     {"back-off", "starts no process"}},
    {"not_fully_confined_on_an_older_kernel",
     true,
     {},
     {},
     "token library process {helper} is not fully confined: landlock: not supported by this kernel\n",
     "ok",
     {kHelperHolds, "without landlock, which this kernel does not have (an older kernel: nothing to mend here)"},
     ""},
    // A kernel without landlock, stood in for: the helper's own user keeps
    // the daemon's files and process out of the library's reach all the same.
    {"without_landlock",
     true,
     [](ukeytest::Daemon &d) { d.setWrapper({"nolandlock"}); },
     {},
     "",
     "ok",
     {"user lirn-ukey-skf, no capabilities, no new privileges, a seccomp filter",
      "without landlock, which this kernel does not have (an older kernel: nothing to mend here): it may write "
      "whatever the user lirn-ukey-skf may, which is nothing of the daemon's"},
     ""},
    {"not_fully_confined_by_a_failure",
     true,
     {},
     {},
     "token library process {helper} is not fully confined: landlock: disabled at boot\n",
     "problem",
     {"not fully confined: landlock: disabled at boot"},
     "the daemon could not confine the token library's process: mend that (journalctl -u "
     "lirn-ukey-driver-vevovo.service -b)"},
    // The daemon meets the stall: no process holds the library until its next call.
    {"live_stall",
     true,
     stallsInGetDevInfo(1),
     askForTheName(1),
     "",
     "problem",
     {"no process holds the token library now; the daemon starts one at its next token call",
      kFailedInThisBoot + "SKF_GetDevInfo stalled once (at {-0})"},
     "the vendor's token library stalls or crashes in SKF_GetDevInfo: " + kLibraryFix},
    {"live_back_off",
     true,
     stallsInGetDevInfo(3),
     askForTheName(3),
     "",
     "problem",
     {kFailedInThisBoot + "SKF_GetDevInfo stalled 3 times (last at {-0})",
      "after 3 failures within 300 s the daemon starts no process for the token library until {+300}: until "
      "then every token call fails at once"},
     "stalls or crashes in SKF_GetDevInfo: " + kLibraryFix},
};

class LibraryProcess : public SystemdStandIns, public ::testing::WithParamInterface<ProcessRow>
{
};

TEST_P(LibraryProcess, DoctorNamesTheProcessAndItsFailures)
{
    const ProcessRow &row = GetParam();
    QByteArray journal = row.plantedBefore + kCleanStart;
    QString helper = "none";
    if (row.daemonRuns) {
        if (row.beforeStart)
            row.beforeStart(daemon);
        ASSERT_NO_FATAL_FAILURE(startDaemonAsUnit());
        if (row.atWork)
            row.atWork();
        if (!daemon.libraryPids().isEmpty())
            helper = daemon.libraryPids().last();
        journal = row.plantedBefore + daemon.out() + daemon.err();
    }
    journal += QByteArray(row.planted).replace("{helper}", helper.toUtf8());
    ASSERT_NO_FATAL_FAILURE(standInForSystemd(kRunning, journal));

    int exitCode = -1;
    QStringList details;
    for (const QString &piece : row.details)
        details << withTimes(QString(piece).replace("{helper}", helper));
    expectCheck(doctor(exitCode).value("token library process"), row.verdict, details, row.absent, row.fix);
}

// A daemon that may not take the helper's user (its capabilities taken
// away) starts no helper rather than one as root: it says why once, the
// token counts 0, and doctor says what keeps the helper from starting and
// how to mend it.
TEST_F(SystemdStandIns, HelperNotStartedAsRootIsAProblem)
{
    QTemporaryDir noCapabilities;
    const QString wrapper = noCapabilities.path() + "/" + ukeytest::kDaemonProgram;
    writeFile(wrapper, QByteArray("#!/bin/sh\nexec setpriv --inh-caps=-all --bounding-set=-all ") + DAEMON_PROGRAM
                           + " \"$@\"\n");
    ASSERT_TRUE(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::ExeOwner));
    daemon.prependPath(noCapabilities.path());
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(ukeytest::Client().call("getDeviceCount", {}).arguments().value(0).toInt(), 0);
    EXPECT_TRUE(daemon.libraryPids().isEmpty()) << daemon.err();
    const QString notStarted = "token library " + ukeytest::kLibraryPath
                               + ": its process is not started as root: "
                                 "this daemon may not become the user lirn-ukey-skf";
    EXPECT_EQ(QString::fromLocal8Bit(daemon.err()).count(notStarted), 1) << daemon.err();
    ASSERT_NO_FATAL_FAILURE(standInForSystemd(kRunning, kCleanStart + daemon.out() + daemon.err()));

    int exitCode = -1;
    expectCheck(doctor(exitCode).value("token library process"), "problem",
                {"the daemon starts no process for the token library: this daemon may not become the user "
                 "lirn-ukey-skf"},
                {"runs as root"}, "CAP_SETUID and CAP_SETGID");
    EXPECT_EQ(exitCode, kExitFailed);
}

INSTANTIATE_TEST_SUITE_P(Doctor, LibraryProcess, ::testing::ValuesIn(kProcessRows),
                         [](const ::testing::TestParamInfo<ProcessRow> &info) { return std::string(info.param.name); });

// What the daemon's helper measured of the token library's layout, and the
// layouts it refused, as the token library check reads them from the journal
// since the daemon last started; and an enrolment refused because the token
// held applications, as the enrolments check reads it. The lines are planted
// after (or, plantedBefore, before) the daemon's start line.
struct LayoutRow {
    const char *name;
    QByteArray planted;
    const char *check;
    const char *verdict;
    QStringList details;                // pieces of the detail
    QString fix;                        // a piece of the fix; "": there is none
    std::function<void()> onToken = {}; // what the token holds besides alice's application
    QByteArray plantedBefore = {};
    QStringList absent = {}; // pieces the detail must not have
};

std::ostream &operator<<(std::ostream &os, const LayoutRow &row)
{
    return os << row.name;
}

QByteArray layoutLine(const QByteArray &layout)
{
    return kLibraryLine.toUtf8() + " runs in process 4343 with this layout: " + layout + "\n";
}

const QString kSawIt = "; as the daemon's helper saw it: ";
const QByteArray kStandardLayout = "DEVINFO 294 bytes written, 32-bit ULONG, name lists ended by an empty name";
const QString kForeignApplication = "the token holds applications that name no user: \"Vendor/App\"; enrolment on "
                                    "this token is refused while they are there, and a reset deletes them as well";

void addForeignApplication()
{
    skfsimOk({"add-app", "tok1", "Vendor/App", "--user-pin", "11111111", "--admin-pin", "22222222"});
}

void buildLibraryForWideUlong()
{
    skfsimOk({"quirk", "ulong64", "on"});
}

const LayoutRow kLayoutRows[] = {
    {"no_layout_line", "", "token library", "ok", {"shared library"}, "", {}, {}, {kSawIt}},
    {"standard_layout",
     layoutLine(kStandardLayout),
     "token library",
     "ok",
     {"shared library, loaded as the unit's helper loads it (user lirn-ukey-skf", kSawIt + kStandardLayout},
     ""},
    // The line is written again as more forms are met: the last one counts.
    {"extended_layout",
     layoutLine(kStandardLayout)
         + layoutLine("DEVINFO 414 bytes written, 32-bit ULONG, name lists without the final empty "
                      "name, sized 0 when empty, a short buffer refused with 167772168"),
     "token library",
     "ok",
     {kSawIt
      + "DEVINFO 414 bytes written, 32-bit ULONG, name lists without the final empty name, sized 0 when "
        "empty, a short buffer refused with 167772168"},
     ""},
    // An earlier start's line is not the running daemon's.
    {"layout_of_an_earlier_start",
     "",
     "token library",
     "ok",
     {"shared library"},
     "",
     {},
     QByteArray(kCleanStart) + layoutLine("DEVINFO 230 bytes written, 32-bit ULONG, name lists sized otherwise"),
     {kSawIt}},
    {"natural_alignment",
     layoutLine(kStandardLayout) + kLibraryLine.toUtf8()
         + " lays out DEVINFO with natural alignment: DevAuthAlgId reads 0x04010000 at offset 210 but SGD_SM4_ECB "
           "(0x00000401) at 212; SKF_SetSymmKey failed with 167772163; the driver needs the library built for the "
           "byte-packed record\n",
     "token library",
     "problem",
     {ukeytest::kLibraryPath
      + " lays out DEVINFO with natural alignment: DevAuthAlgId reads 0x04010000 at offset "
        "210 but SGD_SM4_ECB (0x00000401) at 212; SKF_SetSymmKey failed with 167772163; the "
        "driver cannot authenticate to the token with it"},
     "install a library built for the byte-packed DEVINFO record (ask the vendor for it), then run systemctl "
     "restart lirn-ukey-driver-vevovo.service."},
    {"built_for_a_64_bit_ulong",
     kLibraryLine.toUtf8()
         + " is built for a 64-bit ULONG (SKF_GetDevInfo wrote 8 bytes where this system's ULONG "
           "has 4): it is not used until the driver restarts; the token's presence is withdrawn\n",
     "token library",
     "problem",
     {ukeytest::kLibraryPath
      + " is built for a 64-bit ULONG: SKF_GetDevInfo wrote 8 bytes where this system's "
        "ULONG has 4; the driver does not use it"},
     "install the vendor's library built for this system's 32-bit ULONG (GM/T 0016's ULONG is 32 bits), then run "
     "systemctl restart lirn-ukey-driver-vevovo.service."},
    // The test-load meets it too, before the daemon's helper has said so (and
    // hands the library 8 bytes, so that nothing is overrun).
    {"built_for_a_64_bit_ulong_in_the_test_load",
     "",
     "token library",
     "problem",
     {ukeytest::kLibraryPath
      + " is built for a 64-bit ULONG: SKF_EnumDev wrote 8 bytes where this system's ULONG "
        "has 4; the driver does not use it"},
     "install the vendor's library built for this system's 32-bit ULONG",
     buildLibraryForWideUlong},
    // A restart tries the library again.
    {"built_for_a_64_bit_ulong_before_the_restart",
     "",
     "token library",
     "ok",
     {"shared library"},
     "",
     {},
     QByteArray(kCleanStart) + kLibraryLine.toUtf8()
         + " is built for a 64-bit ULONG (SKF_GetDevInfo wrote 8 bytes where this system's ULONG has 4): it is not "
           "used until the driver restarts; the token's presence is withdrawn\n",
     {"64-bit ULONG"}},
    {"foreign_application",
     "",
     "enrolments",
     "problem",
     {kForeignApplication},
     "clear the token with ukeyctl reset",
     addForeignApplication,
     {},
     {"was refused"}},
    {"enrolment_refused",
     "@-60 enrolment refused: the token already holds applications Vendor/App, alice; it is "
     "enrolled only while it holds none, and a reset deletes them too\n",
     "enrolments",
     "problem",
     {kForeignApplication + " (an enrolment was refused for them at {-60}: Vendor/App, alice)"},
     "clear the token with ukeyctl reset",
     addForeignApplication},
};

class LibraryLayout : public SystemdStandIns, public ::testing::WithParamInterface<LayoutRow>
{
};

TEST_P(LibraryLayout, DoctorTellsWhatTheHelperSaw)
{
    const LayoutRow &row = GetParam();
    if (row.onToken) {
        ASSERT_NO_FATAL_FAILURE(row.onToken());
    }
    ASSERT_NO_FATAL_FAILURE(standInForSystemd(kRunning, row.plantedBefore + kCleanStart + row.planted));

    int exitCode = -1;
    QStringList details;
    for (const QString &piece : row.details)
        details << withTimes(piece);
    expectCheck(doctor(exitCode).value(row.check), row.verdict, details, row.absent, row.fix);
}

INSTANTIATE_TEST_SUITE_P(Doctor, LibraryLayout, ::testing::ValuesIn(kLayoutRows),
                         [](const ::testing::TestParamInfo<LayoutRow> &info) { return std::string(info.param.name); });

// A library whose loading never ends holds doctor no longer than its
// test-load's bound (15 s, the kill and the reaping of the child included),
// and doctor names where it stalled. Doctor measures that bound on its own
// clock and says when the child outlived it ("... and its process did not end
// within 5 s when killed"): that it says only the 10 s deadline is its word
// that the bound held. The test's own clock says only that doctor waited the
// deadline out; how long the other checks take on a busy machine is no bound
// (the run's give-up is for a doctor that never ends).
TEST_F(DoctorTest, LibraryWhoseLoadingHangsIsNamedWithinTheBound)
{
    skfsim({"hang-at-load", "on"});
    QElapsedTimer took;
    took.start();
    const ukeytest::Result r = ukeytest::run("ukeyctl", {"doctor"}, {}, 15000 + 60000);
    const qint64 tookMs = took.elapsed();
    skfsim({"hang-at-load", "off"});
    EXPECT_EQ(r.exitCode, kExitFailed) << describe(r);
    EXPECT_TRUE(r.out.contains("token library: problem \u2014 loading " + ukeytest::kLibraryPath.toUtf8()
                               + ": dlopen did not return within 10 s\n"))
        << describe(r);
    EXPECT_GE(tookMs, 10000) << "doctor said the load did not return within 10 s before 10 s had passed";
}

} // namespace
