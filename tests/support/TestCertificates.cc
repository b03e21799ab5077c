/*
 * Makes two P-256 keys, a self-signed CA certificate and a server certificate signed with the CA's
 * key, then writes both certificates and the server's key as PEM. The CA comes first because the
 * server certificate takes its issuer name and signature from it. The CA's key stays in memory and
 * is gone once the constructor returns.
 */
#include "support/TestCertificates.h"

#include <cstdio>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// X509_add_ext stores a copy, so the extension is freed here on success and on failure; freeing
// null does nothing.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  bool ok = extension && X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// A certificate for `common_name` over `key`, signed by `issuer_key` under
// `issuer` (itself when null).
Cert MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new(), &X509_free);
  if (!cert) return cert;
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates clock differences: made at 12:00, it holds from 11:00 until
  // 12:00 the next day.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  // A self-signed certificate copies its own subject here, so the name must already be set.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = issuer ? AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                         AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")
                   : AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Signing comes last because the signature covers every field set above.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) cert.reset();
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return false;
  bool ok = cert ? PEM_write_X509(file, cert) == 1
                 : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose runs first so the file is closed even after a failed write, and its result catches
  // errors in flushing buffered data.
  return fclose(file) == 0 && ok;
}

}  // namespace

TestCertificates::TestCertificates(const std::string& dir)
    : ca_file_(dir + "/ca.pem"), cert_file_(dir + "/server-cert.pem"), key_file_(dir + "/server-key.pem") {
  Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!ca_key || !server_key) {
    error_ = "TestCertificates: key generation failed";
    return;
  }
  Cert ca = MakeCert(ca_key.get(), "lorm test CA", nullptr, ca_key.get(), 1);
  Cert server = ca ? MakeCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2) : Cert(nullptr, &X509_free);
  if (!ca || !server) {
    error_ = "TestCertificates: signing failed";
    return;
  }
  if (!WritePem(ca_file_, ca.get(), nullptr) || !WritePem(cert_file_, server.get(), nullptr) ||
      !WritePem(key_file_, nullptr, server_key.get()))
    error_ = "TestCertificates: cannot write the PEM files into " + dir;
}
