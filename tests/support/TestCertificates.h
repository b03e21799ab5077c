// TestCertificates: a throw-away certificate authority and a server
// certificate it signed, for "localhost" and 127.0.0.1, written as PEM files
// into a directory of the caller's: CaFile() is what a client trusts,
// CertFile() and KeyFile() what a TLS server presents.
//
// Threading: one test thread.
#pragma once

#include <string>

class TestCertificates {
 public:
  // Writes the three files into `dir`. Ok() is false, with Error() saying
  // why, when a step fails.
  explicit TestCertificates(const std::string& dir);

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& CaFile() const { return ca_file_; }
  const std::string& CertFile() const { return cert_file_; }
  const std::string& KeyFile() const { return key_file_; }

 private:
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;
  std::string error_;
};
