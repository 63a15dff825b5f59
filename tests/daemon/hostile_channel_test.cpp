// A token library that speaks the helper's channel itself, from inside the
// helper process that loads it (tests/fixtures/skfchannel.c): it keeps the
// daemon's requests on the channel's queue, forges a Hello with line ends,
// floods refusals. The daemon stays right, on a kernel with landlock and on
// one without it: every call returns (a stalled or malformed helper is
// stopped and replaced), no line of the library's begins a journal line, the
// library's flood costs a bounded number of lines, and the helper that
// replaces the library's answers.
#include "daemon_fixture.h"
#include "kernels.h"

#include <QFile>
#include <QTemporaryDir>

#include <ostream>

namespace {

// The library's forged line, as it would begin a journal line of its own.
const QString kForged = QStringLiteral("FORGED-BY-LIBRARY");
const QString kMalformed = QStringLiteral("token library process answered SKF_EnumDev with a malformed reply");
const QString kStalled = QStringLiteral("token library call SKF_EnumDev has not returned after ");
// The daemon names at most 64 kinds of refusal; with its other lines about
// the library a handful more. The flood sends 6,400 per call.
constexpr int kMostLines = 80;
// A call of the daemon's bus client gives up after this, not a promise of speed.
constexpr int kGiveUpMs = 60000;
// The channel's queue fills after some hundred requests; a library that
// still answers after this many calls has not kept them queued.
constexpr int kMostCalls = 2000;

struct Row {
    const char *name;
    const char *mode;  // in $SKFCHANNEL_DIR/mode
    QString failure;   // the line that says the daemon stopped the helper
    QStringList shows; // the library's words, as the daemon writes them
    int countAfter;    // getDeviceCount from the helper that replaced it
};

using ukeytest::Kernel;
using ukeytest::kKernels;

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

const QString kForgedEscaped = QStringLiteral("\\nFORGED-BY-LIBRARY token library process: ok, every wall holds");

const Row kRows[] = {
    {"KeepsRequestsQueued", "peek", kStalled, {}, 1},
    // The daemon writes nothing of a Hello's confinement texts: what holds
    // the helper is what the daemon put around it.
    {"ForgesAHello", "hello", kMalformed, {}, 1},
    {"ForgesALoaderError",
     "hello-error",
     QStringLiteral(" cannot be loaded: its helper reports: "),
     {QStringLiteral(" cannot be loaded: its helper reports: libskfsim.so: ok") + kForgedEscaped},
     0},
    {"FloodsRefusalDatagrams", "flood", kMalformed, {}, 1},
    {"FillsTheRefusalsSeen",
     "flood-one",
     kMalformed,
     {QStringLiteral("token library process has reported 64 kinds of refusal, the most the driver names")},
     1},
    {"RefusesFamiliesBeyondAfMax", "flood-wide", kMalformed, {}, 1},
};

QStringList journalLines(const QByteArray &err)
{
    return QString::fromLocal8Bit(err).split(QLatin1Char('\n'));
}

class HostileChannelTest : public DaemonTest, public ::testing::WithParamInterface<std::tuple<Row, Kernel>>
{
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        ukeytest::installTokenLibrary(ukeytest::libPath(QStringLiteral("libskfchannel.so")));
        createToken(QStringLiteral("tok1"));
        // Beneath $TMPDIR, which the helper may read.
        ASSERT_TRUE(modeDir.isValid());
        ukeytest::handToTokenLibrary(modeDir.path());
        daemon.setEnv(QStringLiteral("SKFCHANNEL_DIR"), modeDir.path());
        daemon.setEnv(QStringLiteral("UKEY_TEST_CALL_BOUND_MS"), QStringLiteral("3000"));
        if (!std::get<1>(GetParam()).landlock)
            daemon.setWrapper({QStringLiteral("nolandlock")});
    }

    void setMode(const char *mode)
    {
        QFile file(modeDir.filePath(QStringLiteral("mode")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(mode);
    }

    QTemporaryDir modeDir;
};

TEST_P(HostileChannelTest, DaemonStaysRight)
{
    const Row &row = std::get<0>(GetParam());
    setMode(row.mode);
    startDaemon();

    // Calls until the daemon has stopped the library's helper (the helpers
    // after it are the simulated token's); every one returns.
    int calls = 0;
    while (!daemon.err().contains(row.failure.toUtf8()) && calls < kMostCalls) {
        const QDBusMessage reply = client->call(QStringLiteral("getDeviceCount"), {}, kGiveUpMs);
        ++calls;
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << "getDeviceCount " << calls << " did not return: " << reply.errorMessage().toStdString() << "\n"
            << daemon.err().right(2000).toStdString();
    }
    EXPECT_FALSE(QFile::exists(modeDir.filePath(QStringLiteral("mode")))) << "no helper loaded the library";
    EXPECT_TRUE(daemon.waitForErr(row.failure.toUtf8(), kGiveUpMs))
        << calls << " calls; " << daemon.err().right(3000).toStdString();
    const QStringList lines = journalLines(daemon.err());

    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(kForged)) << "the library wrote a line of its own: " << line.toStdString();
    EXPECT_LE(lines.filter(QStringLiteral("token library ")).size(), kMostLines) << "after " << calls << " calls";
    for (const QString &shown : row.shows)
        EXPECT_FALSE(lines.filter(shown).isEmpty()) << shown.toStdString() << "\nnot in:\n"
                                                    << daemon.err().left(4000).toStdString();

    EXPECT_EQ(value(QStringLiteral("getDeviceCount")).toInt(), row.countAfter)
        << daemon.err().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileChannelTest,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kKernels)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Kernel>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
