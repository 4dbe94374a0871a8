/*
 * Makes a P-256 key and a certificate signed with that same key, and writes both as PEM files for
 * a test server and its clients. The OpenSSL objects are held by owning pointers, so a failed
 * check() can throw at any step without leaking them. The signature has to come after every field
 * and extension is set, because it covers them all.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QHostAddress>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kiv::test {

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The file is closed before the result is checked, so a failed write does not leave it open.
void writePem(const QString& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    check(f != nullptr, "cannot create a file");
    const int ok = write(f);
    std::fclose(f);
    check(ok == 1, "cannot write PEM");
}

}  // namespace

TestCertificate makeTestCertificate(const QString& folder, const QString& stem, const QStringList& names) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot make a key");
    Certificate cert(X509_new());
    check(cert != nullptr, "cannot make a certificate");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from a minute ago, which tolerates a slightly slow clock, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray commonName = (names.isEmpty() ? stem : names.first()).toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);
    // Issuer equals subject, as self-signing needs; the name is copied, so the CN must be in it
    // already.
    X509_set_issuer_name(cert.get(), name);

    QStringList alternatives;
    // A name that parses as an address becomes an IP entry, others DNS: "localhost" gives
    // "DNS:localhost".
    for (const QString& n : names)
        alternatives.append((QHostAddress(n).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + n);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    const auto addExtension = [&](int nid, const QByteArray& value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
        check(ext != nullptr, "cannot make an extension");
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    // CA:TRUE lets a client load this certificate as its own trust root.
    addExtension(NID_basic_constraints, "critical,CA:TRUE");
    if (!alternatives.isEmpty()) addExtension(NID_subject_alt_name, alternatives.join(u',').toUtf8());
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "cannot sign");

    TestCertificate files{folder + u'/' + stem + QStringLiteral(".crt"),
                          folder + u'/' + stem + QStringLiteral(".key")};
    writePem(files.certificateFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    writePem(files.keyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    QFile::setPermissions(files.keyFile, QFile::ReadOwner | QFile::WriteOwner);
    return files;
}

}  // namespace kiv::test
