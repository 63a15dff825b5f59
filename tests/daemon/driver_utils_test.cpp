// The file helpers, in process, on trees made for each test.
#include "host/driver_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Parent directories are made first. The ASSERT returns only from this helper, and the file closes
// when it leaves scope.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A fixed marker is returned in place of an empty array, so an unreadable file never equals an
    // expected content, not even an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// This is global because qInstallMessageHandler takes a plain function with no context pointer.
// Each test clears it before installing the handler.
QStringList debugMessages;

void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message)
{
    debugMessages << message;
}

class DriverUtilsTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return tmp.filePath(name); }
    // The shared instance is used in every test, so each test works only under its own temporary
    // directory.
    DriverUtils &utils = *DriverUtils::instance();
    QTemporaryDir tmp;
};

TEST_F(DriverUtilsTest, RemovesAWholeTreeWithHiddenEntriesAndNestedDirectories)
{
    writeFile(path("data/alice"), "");
    writeFile(path("data/.hidden"), "x");
    writeFile(path("data/sub/deeper/file"), "y");
    QDir().mkpath(path("data/empty/inner"));
    // The file is made read-only, so removing the tree must not depend on the file being writable.
    QFile::setPermissions(path("data/alice"), QFileDevice::ReadOwner);
    utils.removePath(path("data"));
    EXPECT_FALSE(QFileInfo::exists(path("data")));
}

TEST_F(DriverUtilsTest, RemovesLinksButNeverWhatTheyPointTo)
{
    writeFile(path("target/secret"), "keep me");
    QFile::setPermissions(path("target/secret"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QFileDevice::Permissions before = QFileInfo(path("target/secret")).permissions();
    QDir().mkpath(path("data"));
    ASSERT_TRUE(QFile::link(path("target/secret"), path("data/file-link")));
    ASSERT_TRUE(QFile::link(path("target"), path("data/dir-link")));
    ASSERT_TRUE(QFile::link(path("target/secret"), path("top-link")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));

    ASSERT_TRUE(QFile::link(path("target"), path("dir-top-link")));
    // The trailing slash makes the path resolve through the link to the target directory. Only the
    // link itself must disappear; target/secret is checked below.
    utils.removePath(path("dir-top-link") + "/");
    EXPECT_FALSE(QFileInfo(path("dir-top-link")).isSymLink());

    utils.removePath(path("top-link"));
    utils.removePath(path("dangling"));
    utils.removePath(path("data"));

    EXPECT_FALSE(QFileInfo(path("top-link")).isSymLink());
    EXPECT_FALSE(QFileInfo(path("dangling")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path("data")));
    // Both the content and the permissions are compared, so removal must neither delete, write nor
    // chmod anything a link points to.
    EXPECT_EQ(readFile(path("target/secret")), QByteArray("keep me"));
    EXPECT_EQ(QFileInfo(path("target/secret")).permissions(), before);
}

TEST_F(DriverUtilsTest, MissingOrEmptyPathIsLeftAlone)
{
    writeFile(path("other"), "z");
    utils.removePath(path("missing"));
    // A missing path and an empty QString must both be harmless. The untouched "other" file shows
    // that nothing around them was removed.
    utils.removePath(QString());
    EXPECT_EQ(readFile(path("other")), QByteArray("z"));
}

TEST_F(DriverUtilsTest, EnsureDirCreatesParentsAndIsSilentWhenThereIsADirectory)
{
    debugMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    utils.ensureDir(path("a/b/c/"));
    // The second call finds the directory already there and must log nothing. The handler captures
    // messages of every type, not only debug ones.
    utils.ensureDir(path("a/b/c/"));
    // The previous handler is put back before the checks, so a failing expectation cannot leave
    // this handler installed for later tests.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(debugMessages, QStringList());
}

TEST_F(DriverUtilsTest, EnsureDirOnAFileLogsMkdirError)
{
    writeFile(path("plain"), "f");
    debugMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    utils.ensureDir(path("plain"));
    qInstallMessageHandler(previous);
    // Exactly one message is expected. It must start with the fixed prefix and name the path, and
    // the plain file must keep its content.
    ASSERT_EQ(debugMessages.size(), 1);
    EXPECT_TRUE(debugMessages.first().startsWith(QStringLiteral("mkdir error: QDir(")));
    EXPECT_TRUE(debugMessages.first().contains(path("plain")));
    EXPECT_EQ(readFile(path("plain")), QByteArray("f"));
}

} // namespace
