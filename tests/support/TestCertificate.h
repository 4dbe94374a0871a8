#pragma once
// A throwaway self-signed certificate and its key, made for one test run, so that no key ever sits
// in the repository.

#include <QString>
#include <QStringList>

namespace kiv::test {

struct TestCertificate {
    QString certificateFile;  // PEM
    QString keyFile;          // PEM, readable by this user only
};

// A P-256 key and a certificate for `names` (DNS names, or IP addresses such as "127.0.0.1"),
// valid from a minute ago for a day, written into `folder` as <stem>.crt and <stem>.key.
// Throws std::runtime_error when OpenSSL or the files fail.
TestCertificate makeTestCertificate(const QString& folder, const QString& stem, const QStringList& names);

}  // namespace kiv::test
