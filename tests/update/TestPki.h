#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace cw::test
{

struct KeyFree { void operator() (EVP_PKEY* k) const { EVP_PKEY_free (k); } };
struct CertFree { void operator() (X509* c) const { X509_free (c); } };

struct Identity
{
    std::unique_ptr<X509, CertFree> certificate;
    std::unique_ptr<EVP_PKEY, KeyFree> key;
};

enum class Leaf
{
    configuredHost, // signed by the test CA for the checker's host
    otherHost,      // signed by the test CA for another host
    expired,        // signed by the test CA for the checker's host, expired yesterday
    selfSigned,     // for the checker's host, signed by itself
};

// A test CA and its leaves, made fresh (P-256 keys) for each test process so
// that no key is ever stored. The CA certificate is written to a temporary
// PEM file for the client.
class TestPki
{
public:
    explicit TestPki (const std::string& host);
    ~TestPki();

    TestPki (const TestPki&) = delete;
    TestPki& operator= (const TestPki&) = delete;

    const Identity& leaf (Leaf which) const;
    const std::string& caFile() const { return caPath; }

private:
    Identity ca, good, other, expired, self;
    std::string directory, caPath;
};

} // namespace cw::test
