/*
 * Builds X.509 certificates in memory with OpenSSL: a CA, three leaves it signs and one leaf that
 * signs itself. The CA must be made first, because the leaves take their issuer name and signature
 * from it. Only the CA certificate goes to disk, as a PEM file in a fresh temporary folder that
 * the destructor removes. A checked step that fails throws std::runtime_error.
 */
#include "TestPki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace cw::test
{

namespace
{

void require (bool ok, const char* what)
{
    if (! ok)
        throw std::runtime_error (std::string ("test PKI: ") + what);
}

std::unique_ptr<EVP_PKEY, KeyFree> newKey()
{
    std::unique_ptr<EVP_PKEY, KeyFree> key (EVP_EC_gen ("P-256"));
    require (key != nullptr, "key generation");
    return key;
}

void addExtension (X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // The "hash" value is computed from the subject's public key, so the certificate must already
    // have its key when this runs.
    X509V3_set_ctx (&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value);
    require (extension != nullptr && X509_add_ext (cert, extension, -1) == 1, "extension");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_EXTENSION_free (extension);
}

// Valid from `fromDays` to `toDays` days after now. A null issuer signs with
// the certificate's own key.
Identity makeIdentity (const std::string& commonName, const char* altName, const Identity* issuer,
                       bool isCa, long fromDays, long toDays)
{
    // Shared by all calls, so one issuer never repeats a serial: the first TestPki uses 1 to 5.
    static long serial = 1;
    Identity id { std::unique_ptr<X509, CertFree> (X509_new()), newKey() };
    X509* cert = id.certificate.get();
    require (cert != nullptr, "certificate");

    // The version field counts from zero: 2 means v3, which extensions require.
    X509_set_version (cert, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (cert), serial++);
    X509_gmtime_adj (X509_getm_notBefore (cert), fromDays * 86400);
    X509_gmtime_adj (X509_getm_notAfter (cert), toDays * 86400);
    X509_set_pubkey (cert, id.key.get());

    X509_NAME* name = X509_get_subject_name (cert);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName.c_str()), -1, -1, 0);

    X509* signer = issuer != nullptr ? issuer->certificate.get() : cert;
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : id.key.get();
    // For a self-signed certificate the signer is cert itself, so its subject must be filled in
    // before this copy.
    X509_set_issuer_name (cert, X509_get_subject_name (signer));

    addExtension (cert, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension (cert, signer, NID_key_usage, isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension (cert, signer, NID_subject_key_identifier, "hash");

    if (! isCa)
    {
        addExtension (cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension (cert, signer, NID_subject_alt_name, altName);
    }

    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, hence the test for more than 0.
    require (X509_sign (cert, signingKey, EVP_sha256()) > 0, "signature");
    return id;
}

} // namespace

TestPki::TestPki (const std::string& host)
{
    const std::string dns = "DNS:" + host;
    ca = makeIdentity ("Morvanix Test CA", nullptr, nullptr, true, -1, 30);
    good = makeIdentity (host, dns.c_str(), &ca, false, -1, 30);
    other = makeIdentity ("other.example", "DNS:other.example", &ca, false, -1, 30);
    expired = makeIdentity (host, dns.c_str(), &ca, false, -30, -1);
    self = makeIdentity (host, dns.c_str(), nullptr, false, -1, 30);

    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvanix-pki-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    require (mkdtemp (pattern.data()) != nullptr, "temporary folder");
    directory = pattern;
    caPath = directory + "/ca.pem";

    FILE* f = std::fopen (caPath.c_str(), "w");
    require (f != nullptr, "CA file");
    const bool written = PEM_write_X509 (f, ca.certificate.get()) == 1;
    // fclose runs first in the condition, so the file is closed even after a failed write, and an
    // error while flushing counts too.
    require (std::fclose (f) == 0 && written, "CA file");
}

TestPki::~TestPki()
{
    // rmdir removes only an empty folder, so the file has to go first.
    unlink (caPath.c_str());
    rmdir (directory.c_str());
}

const Identity& TestPki::leaf (Leaf which) const
{
    switch (which)
    {
        case Leaf::configuredHost: return good;
        case Leaf::otherHost:      return other;
        case Leaf::expired:        return expired;
        case Leaf::selfSigned:     return self;
    }

    return good;
}

} // namespace cw::test
