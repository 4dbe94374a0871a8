#pragma once
// Server.ini, the remembered login: section "DataBase", keys "LoginUseName" (the login name) and
// "LoginPassWord" (the password sealed with the user's key, PasswordSeal.h, as Base64).
//
// Where: beside the executable. When the executable's folder is not writable (an installed program),
// the file lives in the user's configuration folder instead; it is read from there when it exists
// there, else from beside the executable. The key file is always in the user's configuration folder.
//
// Reading never fails: a missing or unreadable file, section or key reads as the empty text, and a
// password that does not unseal is taken as it stands (a plain password typed into the file). Writing
// reports what went wrong; the caller decides what a failed write means (the login goes on).

#include <QString>

struct RememberedLogin {
    QString UseName;
    QString PassWord;
};

struct ServerIniWrite {
    bool ok = false;
    QString path;   // the file written (or tried)
    QString error;  // what went wrong, when !ok
};

class ServerIni {
public:
    static inline const QString kFileName = QStringLiteral("Server.ini");
    static inline const QString kSection = QStringLiteral("DataBase");
    static inline const QString kUseNameKey = QStringLiteral("LoginUseName");
    static inline const QString kPassWordKey = QStringLiteral("LoginPassWord");
    static inline const QString kKeyFileName = QStringLiteral("login.key");

    // Both values as stored: the password unsealed when it is sealed. Not trimmed.
    static RememberedLogin read();
    // Writes the name as given and the password sealed.
    static ServerIniWrite write(const QString& UseName, const QString& PassWord);

    static QString readPath();
    static QString writePath();
    static QString keyPath();

    // The executable's folder and the user's configuration folder.
    static QString executableFolder();
    static QString userFolder();

    // Tests: use these folders in place of the executable's and the user's.
    static void setFoldersForTests(const QString& executableFolder, const QString& userFolder);
    static void resetFolders();
};
