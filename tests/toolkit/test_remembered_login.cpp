// Server.ini and the sealed password, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "IniFile.h"
#include "PasswordSeal.h"
#include "ServerIni.h"

namespace {

QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

class RememberedLoginTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString exe, user;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath("bin");
        user = dir.filePath("config");
        QDir().mkpath(exe);
        ServerIni::setFoldersForTests(exe, user);
    }
    void TearDown() override { ServerIni::resetFolders(); }
    QString ini() const { return QDir(exe).filePath("Server.ini"); }
};

TEST_F(RememberedLoginTest, MissingFileReadsEmpty) {
    const RememberedLogin login = ServerIni::read();
    EXPECT_TRUE(login.UseName.isEmpty());
    EXPECT_TRUE(login.PassWord.isEmpty());
}

TEST_F(RememberedLoginTest, WriteSealsThePasswordAndReadUnsealsIt) {
    const ServerIniWrite w = ServerIni::write("张伟", "pa'ss 密码");
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    EXPECT_EQ(w.path, ini());
    const QString text = readAll(ini());
    EXPECT_TRUE(text.startsWith("[DataBase]\r\nLoginUseName=张伟\r\nLoginPassWord=")) << text.toStdString();
    EXPECT_FALSE(text.contains("pa'ss"));
    IniFile file;
    ASSERT_TRUE(file.load(ini()));
    const QString stored = file.value("DataBase", "LoginPassWord");
    EXPECT_TRUE(QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));

    const RememberedLogin login = ServerIni::read();
    EXPECT_EQ(login.UseName, "张伟");
    EXPECT_EQ(login.PassWord, "pa'ss 密码");

    // Two seals of one password differ (fresh nonce), and both open.
    ASSERT_TRUE(ServerIni::write("张伟", "pa'ss 密码").ok);
    IniFile again;
    again.load(ini());
    EXPECT_NE(again.value("DataBase", "LoginPassWord"), stored);
    EXPECT_EQ(ServerIni::read().PassWord, "pa'ss 密码");
}

TEST_F(RememberedLoginTest, KeyFileIsTheUsersOnly) {
    ASSERT_TRUE(ServerIni::write("a", "b").ok);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ServerIni::keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(QFile::encodeName(user).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ServerIni::keyPath().startsWith(user));
}

TEST_F(RememberedLoginTest, ValueThatDoesNotUnsealIsAPlainPassword) {
    ASSERT_TRUE(ServerIni::write("x", "y").ok);  // a key exists
    const QString foreign = *PasswordSeal(dir.filePath("other.key")).seal("secret");
    struct Case {
        const char* name;
        QString stored;
    } cases[] = {
        {"plain text", "hunter2"},
        {"plain text that is valid Base64", "YWJjZA=="},
        {"sealed with another key", foreign},
        {"Chinese text", "密码"},
    };
    for (const Case& c : cases) {
        writeText(ini(), "[DataBase]\r\nLoginUseName=qm47\r\nLoginPassWord=" + c.stored.toUtf8() + "\r\n");
        EXPECT_EQ(ServerIni::read().PassWord, c.stored) << c.name;
    }
}

TEST_F(RememberedLoginTest, SealedValueWithoutTheKeyIsTakenAsItStands) {
    ASSERT_TRUE(ServerIni::write("x", "y").ok);
    IniFile file;
    file.load(ini());
    const QString stored = file.value("DataBase", "LoginPassWord");
    QFile::remove(ServerIni::keyPath());
    EXPECT_EQ(ServerIni::read().PassWord, stored);
}

TEST_F(RememberedLoginTest, UnwritableExecutableFolderUsesTheUserFolder) {
    // A folder that does not exist cannot be written to, whoever runs the test (root too).
    const QString missing = dir.filePath("no-such-folder");
    ServerIni::setFoldersForTests(missing, user);
    EXPECT_EQ(ServerIni::writePath(), QDir(user).filePath("Server.ini"));
    ASSERT_TRUE(ServerIni::write("vqe", "pw").ok);
    EXPECT_TRUE(QFile::exists(QDir(user).filePath("Server.ini")));
    EXPECT_EQ(ServerIni::read().UseName, "vqe");
    EXPECT_EQ(ServerIni::read().PassWord, "pw");
}

TEST_F(RememberedLoginTest, WriteFailureIsReportedNotThrown) {
    QDir().mkpath(ini());  // a folder where the file should be
    const ServerIniWrite w = ServerIni::write("a", "b");
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(w.error.contains("Server.ini")) << w.error.toStdString();
}

TEST_F(RememberedLoginTest, DamagedKeyIsReplaced) {
    QDir().mkpath(user);
    writeText(ServerIni::keyPath(), "short");
    ASSERT_TRUE(ServerIni::write("a", "b").ok);
    EXPECT_EQ(QFileInfo(ServerIni::keyPath()).size(), 32);
    EXPECT_EQ(ServerIni::read().PassWord, "b");
}

TEST(IniFileTest, KeepsTheRestOfTheFileAndMatchesNamesWithoutCase) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Server.ini");
    writeText(path, "; note\r\n[Other]\r\nA=1\r\n\r\n[database]\r\nloginusename = old\r\nX=a=b\r\n\r\n[Last]\r\nB=2\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.load(path));
    EXPECT_EQ(ini.value("DataBase", "LoginUseName"), " old");
    EXPECT_EQ(ini.value("DATABASE", "x"), "a=b");
    EXPECT_EQ(ini.value("DataBase", "LoginPassWord", "none"), "none");
    ini.setValue("DataBase", "LoginUseName", "qm47");
    ini.setValue("DataBase", "LoginPassWord", "line\nbreak");
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(readAll(path), "; note\r\n[Other]\r\nA=1\r\n\r\n[database]\r\nLoginUseName=qm47\r\nX=a=b\r\n"
                             "LoginPassWord=line break\r\n\r\n[Last]\r\nB=2\r\n");
}

}  // namespace
