/*
 * Keeps the last login between runs by joining IniFile, which edits the file's lines, with
 * PasswordSeal, which guards the password. Reading and writing each work out their path afresh and
 * cache nothing, so a change in a folder's permissions shows at the next call. The only state is
 * the pair of folder overrides, which every path goes through.
 */
#include "ServerIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "IniFile.h"
#include "PasswordSeal.h"

namespace {
QString gExecutableFolder;  // empty: the real one
QString gUserFolder;

bool folderWritable(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}
}  // namespace

QString ServerIni::executableFolder() {
    return gExecutableFolder.isEmpty() ? QCoreApplication::applicationDirPath() : gExecutableFolder;
}

QString ServerIni::userFolder() {
    return gUserFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                                 : gUserFolder;
}

QString ServerIni::writePath() {
    const QString beside = executableFolder();
    if (folderWritable(beside)) return QDir(beside).filePath(kFileName);
    return QDir(userFolder()).filePath(kFileName);
}

// Reading follows writePath() except when the program's folder is not writable and the user has no
// file yet: then the copy beside the executable supplies the login. The first write goes to the
// user's folder, and from then on that file is the one read.
QString ServerIni::readPath() {
    const QString beside = QDir(executableFolder()).filePath(kFileName);
    if (folderWritable(executableFolder())) return beside;
    const QString own = QDir(userFolder()).filePath(kFileName);
    return QFileInfo::exists(own) ? own : beside;
}

QString ServerIni::keyPath() { return QDir(userFolder()).filePath(kKeyFileName); }

RememberedLogin ServerIni::read() {
    IniFile ini;
    if (!ini.load(readPath())) return {};
    RememberedLogin login;
    login.UseName = ini.value(kSection, kUseNameKey);
    const QString stored = ini.value(kSection, kPassWordKey);
    const PasswordSeal seal(keyPath());
    // With a key that others may read, the stored value is not trusted either way: the member types
    // the password again, and the next write seals it with a new key.
    login.PassWord = seal.keyExposed() ? QString() : seal.unseal(stored).value_or(stored);
    return login;
}

ServerIniWrite ServerIni::write(const QString& UseName, const QString& PassWord) {
    ServerIniWrite result;
    result.path = writePath();
    // Sealing comes before the file is touched, so a key failure leaves the old Server.ini as it
    // was. The path is already set, so the caller can still name the file.
    const auto sealed = PasswordSeal(keyPath()).seal(PassWord, &result.error);
    if (!sealed) return result;
    if (!QDir().mkpath(QFileInfo(result.path).absolutePath())) {
        result.error = QStringLiteral("cannot create the folder of %1").arg(result.path);
        return result;
    }
    IniFile ini;
    // An unreadable old file is replaced rather than left stale.
    ini.load(result.path);
    // Setting values on the loaded lines keeps the file's other sections and comments.
    ini.setValue(kSection, kUseNameKey, UseName);
    ini.setValue(kSection, kPassWordKey, *sealed);
    result.ok = ini.save(result.path, &result.error);
    return result;
}

// An empty argument leaves that folder at its real location, since the getters take empty as not
// overridden.
void ServerIni::setFoldersForTests(const QString& executableFolder, const QString& userFolder) {
    gExecutableFolder = executableFolder;
    gUserFolder = userFolder;
}

void ServerIni::resetFolders() {
    gExecutableFolder.clear();
    gUserFolder.clear();
}
