// Server.ini and the sealed password, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "IniFile.h"
#include "PasswordSeal.h"
#include "ServerIni.h"

namespace {

// Takes a remembered login through real files: the ini file holds the name as readable text and
// the password as Base64 of a sealed box, while the 32-byte key lies in a file of its own in the
// user folder. The fixture points the folders of ServerIni, which are static state, at a fresh
// temporary folder and resets them after each test. Many tests write through ServerIni, then
// change the key file or the stored value and read again to see what is still accepted. The
// IniFile tests work on the text format alone and need no fixture.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Writes the bytes as given, without translating line ends, and creates no folders. A failed
// ASSERT_TRUE leaves only this helper, so the calling test goes on and fails at its later checks.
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
        // Only the executable folder is made here. The user folder is left to the code under test,
        // so that its mode can be checked as that code's own doing.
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
    // The text is compared with its CR LF line ends, so the order of the two entries and the line
    // format are fixed as well.
    EXPECT_TRUE(text.startsWith("[DataBase]\r\nLoginUseName=张伟\r\nLoginPassWord=")) << text.toStdString();
    EXPECT_FALSE(text.contains("pa'ss"));
    IniFile file;
    ASSERT_TRUE(file.load(ini()));
    const QString stored = file.value("DataBase", "LoginPassWord");
    // With AbortOnBase64DecodingErrors the result converts to false at the first invalid
    // character, instead of skipping it as the default decoding does.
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
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(QFile::encodeName(user).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ServerIni::keyPath().startsWith(user));
}

// A key file that other users may read is never used: the remembered password is dropped (typed
// again at the next login) and the next write seals it with a new key of mode 0600.
TEST_F(RememberedLoginTest, KeyFileReadableByOthersIsReplaced) {
    ASSERT_TRUE(ServerIni::write("a", "secret").ok);
    // The key is copied before any mode changes, to prove at the end that a new key was made and
    // that the old one did not merely get its mode back.
    const QByteArray oldKey = [&] {
        QFile f(ServerIni::keyPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const mode_t mode : {0644, 0640, 0604, 0660}) {
        ASSERT_EQ(::chmod(QFile::encodeName(ServerIni::keyPath()).constData(), mode), 0);
        EXPECT_TRUE(PasswordSeal(ServerIni::keyPath()).keyExposed()) << std::oct << mode;
        // Empty, not the stored text: an exposed key drops the password, whereas a missing key
        // lets the stored value pass as a plain password.
        EXPECT_TRUE(ServerIni::read().PassWord.isEmpty()) << std::oct << mode;
        // Back to 0600, so that each mode is tried on the same key and the file stays readable for
        // its owner.
        ASSERT_EQ(::chmod(QFile::encodeName(ServerIni::keyPath()).constData(), 0600), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(ServerIni::keyPath()).constData(), 0644), 0);
    ASSERT_TRUE(ServerIni::write("a", "secret").ok);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ServerIni::keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(ServerIni::keyPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), oldKey);
    EXPECT_EQ(ServerIni::read().PassWord, "secret");
}

// The sealed value has the same length for every password up to the padding block.
TEST_F(RememberedLoginTest, SealedValueHidesThePasswordsLength) {
    const PasswordSeal seal(ServerIni::keyPath());
    // Nothing was written before, so this first seal also has to create the key file; the later
    // calls use that same key.
    const qsizetype shortest = seal.seal("a")->size();
    // In UTF-8 these take 8, 40 and 18 bytes and must come out as long as the single byte of "a";
    // the 100 bytes further down need more room.
    for (const QString& password : {QString("abcdefgh"), QString(40, u'x'), QStringLiteral("密码密码密码")}) {
        const auto sealed = seal.seal(password);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), shortest) << password.toStdString();
        EXPECT_EQ(seal.unseal(*sealed), password);
    }
    EXPECT_GT(seal.seal(QString(100, u'x'))->size(), shortest);
    EXPECT_EQ(seal.unseal(*seal.seal(QString(100, u'x'))), QString(100, u'x'));
}

// A value sealed before the padding (the bare password in the box) still opens.
TEST_F(RememberedLoginTest, ValueSealedWithoutPaddingStillOpens) {
    ASSERT_TRUE(ServerIni::write("a", "b").ok);
    QFile f(ServerIni::keyPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray key = f.readAll();
    const QByteArray message = QByteArray("old secret");
    // The layout is nonce, authentication tag, ciphertext: 24 + 16 + 10 = 50 bytes for this
    // message, all of it then encoded as Base64.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // The box is written behind the nonce, so the nonce it reads at the start of the same buffer
    // is not overwritten.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()),
                          nonce, reinterpret_cast<const unsigned char*>(key.constData()));
    EXPECT_EQ(PasswordSeal(ServerIni::keyPath()).unseal(QString::fromLatin1(sealed.toBase64())),
              QStringLiteral("old secret"));
}

TEST_F(RememberedLoginTest, ValueThatDoesNotUnsealIsAPlainPassword) {
    ASSERT_TRUE(ServerIni::write("x", "y").ok);  // a key exists
    // Well formed, but made with the key of another file, so its authentication tag fails under
    // the key ServerIni uses.
    const QString foreign = *PasswordSeal(dir.filePath("other.key")).seal("secret");
    // Each value fails to open for a different reason. The short Base64 one, for instance, has
    // eight characters and so at most six bytes, fewer than the 40 that nonce and tag alone take.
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
        // Written past ServerIni::write, which would have sealed the value.
        writeText(ini(), "[DataBase]\r\nLoginUseName=qm47\r\nLoginPassWord=" + c.stored.toUtf8() + "\r\n");
        EXPECT_EQ(ServerIni::read().PassWord, c.stored) << c.name;
    }
}

TEST_F(RememberedLoginTest, SealedValueWithoutTheKeyIsTakenAsItStands) {
    ASSERT_TRUE(ServerIni::write("x", "y").ok);
    IniFile file;
    file.load(ini());
    const QString stored = file.value("DataBase", "LoginPassWord");
    // Without the key a sealed value cannot be told from a plain password, so the Base64 text
    // itself is what read returns.
    QFile::remove(ServerIni::keyPath());
    EXPECT_EQ(ServerIni::read().PassWord, stored);
}

TEST_F(RememberedLoginTest, UnwritableExecutableFolderUsesTheUserFolder) {
    // A folder that does not exist cannot be written to, whoever runs the test (root too).
    const QString missing = dir.filePath("no-such-folder");
    // Replaces the folders chosen in SetUp; TearDown resets these as well.
    ServerIni::setFoldersForTests(missing, user);
    EXPECT_EQ(ServerIni::writePath(), QDir(user).filePath("Server.ini"));
    ASSERT_TRUE(ServerIni::write("vqe", "pw").ok);
    EXPECT_TRUE(QFile::exists(QDir(user).filePath("Server.ini")));
    // Reading has to look in the user folder too, or a login saved there would be lost at the next
    // start.
    EXPECT_EQ(ServerIni::read().UseName, "vqe");
    EXPECT_EQ(ServerIni::read().PassWord, "pw");
}

TEST_F(RememberedLoginTest, WriteFailureIsReportedNotThrown) {
    // A folder cannot be opened as a file for writing by anyone, so the failure does not depend on
    // permissions, which root would bypass.
    QDir().mkpath(ini());  // a folder where the file should be
    const ServerIniWrite w = ServerIni::write("a", "b");
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(w.error.contains("Server.ini")) << w.error.toStdString();
}

TEST_F(RememberedLoginTest, DamagedKeyIsReplaced) {
    // The folder has to exist first, because writeText cannot create it.
    QDir().mkpath(user);
    // Five bytes instead of 32, so it cannot serve as a key.
    writeText(ServerIni::keyPath(), "short");
    ASSERT_TRUE(ServerIni::write("a", "b").ok);
    EXPECT_EQ(QFileInfo(ServerIni::keyPath()).size(), 32);
    EXPECT_EQ(ServerIni::read().PassWord, "b");
}

TEST(IniFileTest, KeepsTheRestOfTheFileAndMatchesNamesWithoutCase) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Server.ini");
    writeText(
        path,
        "; note\r\n[Other]\r\nA=1\r\n\r\n[database]\r\nloginusename = old\r\nX=a=b\r\n\r\n[Last]\r\nB=2\r\n");
    IniFile ini;
    ASSERT_TRUE(ini.load(path));
    // The blank before '=' is not part of the name, but the one after it belongs to the value, so
    // " old" keeps its space.
    EXPECT_EQ(ini.value("DataBase", "LoginUseName"), " old");
    // Only the first '=' separates name and value: "X=a=b" gives "a=b".
    EXPECT_EQ(ini.value("DATABASE", "x"), "a=b");
    EXPECT_EQ(ini.value("DataBase", "LoginPassWord", "none"), "none");
    ini.setValue("DataBase", "LoginUseName", "qm47");
    // A line break in a value would split the entry in two, so it is saved as a space. The new
    // entry goes to the end of its section, ahead of the blank line before [Last].
    ini.setValue("DataBase", "LoginPassWord", "line\nbreak");
    ASSERT_TRUE(ini.save(path));
    EXPECT_EQ(readAll(path),
              "; note\r\n[Other]\r\nA=1\r\n\r\n[database]\r\nLoginUseName=qm47\r\nX=a=b\r\n"
              "LoginPassWord=line break\r\n\r\n[Last]\r\nB=2\r\n");
}

TEST(IniFileTest, OneLeadingByteOrderMarkIsTheFilesOwnAndFurtherOnesSurviveASave) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Server.ini");
    writeText(path, "\xEF\xBB\xBF[A]\r\nk=v\r\n");
    IniFile plain;
    ASSERT_TRUE(plain.load(path));
    EXPECT_EQ(plain.value("A", "k"), "v");

    // Three marks: loading takes off the first as the file's own and leaves two in the first line.
    // The letter after the last \xBF must not be a hexadecimal digit, or the compiler would read
    // it as part of the escape.
    writeText(path, "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBFY a ]\r\n[A]\r\nk=v\r\n");
    IniFile marked;
    ASSERT_TRUE(marked.load(path));
    EXPECT_EQ(marked.lines().first(), QString(QChar(0xFEFF)) + QChar(0xFEFF) + QStringLiteral("Y a ]"));
    ASSERT_TRUE(marked.save(path));
    IniFile again;
    ASSERT_TRUE(again.load(path));
    // Equal lines show that saving put the file's own mark back. Had it written only the two kept
    // in the text, this second load would have taken one off and left one.
    EXPECT_EQ(again.lines(), marked.lines());
}

}  // namespace
