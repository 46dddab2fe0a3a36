/*
 * Creates a certificate authority in memory and issues server and client certificates signed by
 * it, handing everything out as PEM text. The constructor makes the authority's key and
 * self-signed certificate, which the issuing methods then only read. Each issued certificate gets
 * a new key, then passes through NewCert, AddExtension and Sign in that order, because the
 * signature covers the extensions and nothing may be added after it. OpenSSL objects are held by
 * smart pointers, and a failed step that is checked throws through Fail.
 */
#include "tests/emulator/certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vantrell::emulator {

// Outside the unnamed namespace: CertificateAuthority::Keys holds these, and a class with a
// member of a type local to one file draws a warning when the file is compiled in a batch.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("certificate authority: ") + what); }

PkeyPtr NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("EC key generation failed");
  return key;
}

// The memory BIO keeps ownership of the buffer and does not end it with a null byte, so the text
// is copied by length while the BIO is still alive.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) Fail("writing a certificate");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
  // without a prompt.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Fail("writing a key");
  return BioText(bio.get());
}

void AddName(X509_NAME* name, const char* field, const std::string& value) {
  // An empty value leaves the field out of the subject; the authority and the server certificate
  // have no "O" for this reason.
  if (value.empty()) return;
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                 -1, 0) != 1)
    Fail("setting a subject name");
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that symbolic values refer to: "hash" is computed from
  // the subject's public key, and "keyid:always" copies the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail("building an extension");
  int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked,
  // and before Fail can throw.
  X509_EXTENSION_free(ext);
  if (ok != 1) Fail("adding an extension");
}

// A certificate for `key` with the given subject; self-signed when `issuer` is null.
X509Ptr NewCert(EVP_PKEY* key, const std::string& cn, const std::string& org, X509* issuer) {
  X509Ptr cert(X509_new());
  if (!cert) Fail("X509_new");
  // Versions are counted from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("RAND_bytes");
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) Fail("serial number");
  BN_free(bn);
  // Valid from an hour ago so that small clock differences never matter, for a week.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  AddName(name, "O", org);
  AddName(name, "CN", cn);
  X509* signer = issuer ? issuer : cert.get();
  // The issuer name is copied from the signer's subject, so for a self-signed certificate the
  // subject must be filled in first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Needs the signer's subject key identifier, which the authority got from the line above when
  // its own certificate was built.
  if (issuer) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
  // X509_sign returns the signature's size on success, not 1, so only zero or less is a failure.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) Fail("signing");
}

}  // namespace

struct CertificateAuthority::Keys {
  PkeyPtr key;
  X509Ptr cert;
};

CertificateAuthority::CertificateAuthority(const std::string& cn) : keys_(new Keys) {
  keys_->key = NewKey();
  keys_->cert = NewCert(keys_->key.get(), cn, "", nullptr);
  // Verifiers accept a certificate as an issuer only if it is marked as a CA and, when key usage
  // is present, allows keyCertSign.
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  Sign(keys_->cert.get(), keys_->key.get());
  cert_pem_ = CertPem(keys_->cert.get());
}

// Defined here because destroying the keys needs the complete Keys type, which this file defines.
CertificateAuthority::~CertificateAuthority() = default;

IssuedCert CertificateAuthority::IssueServer() const {
  PkeyPtr key = NewKey();
  X509Ptr cert = NewCert(key.get(), "127.0.0.1", "", keys_->cert.get());
  AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  // TLS clients match the host they connect to against these names, so a server reached under
  // another address or name fails verification.
  AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  Sign(cert.get(), keys_->key.get());
  return {CertPem(cert.get()), KeyPem(key.get())};
}

// The subject carries the identity: in Kubernetes client certificate authentication, CN is the
// user name and O a group. One organization at most can be given, and an empty one is left out.
IssuedCert CertificateAuthority::IssueClient(const std::string& cn, const std::string& organization) const {
  PkeyPtr key = NewKey();
  X509Ptr cert = NewCert(key.get(), cn, organization, keys_->cert.get());
  AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  // Limits the certificate to the client side of TLS; a client that checks extended key usage
  // refuses it from a server.
  AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "clientAuth");
  Sign(cert.get(), keys_->key.get());
  return {CertPem(cert.get()), KeyPem(key.get())};
}

}  // namespace vantrell::emulator
