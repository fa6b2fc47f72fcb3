#pragma once

#include <string>

namespace velmora::testing {

// A certificate authority made for one test run and a server certificate it signed for the IP address
// 127.0.0.1 (made with the openssl program), in a temporary folder that the destructor removes. Nothing
// else trusts this authority: a client verifies the server only when told to trust caFile().
class TestCertificates {
 public:
  // Throws std::runtime_error when openssl cannot be run or fails.
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate (PEM).
  const std::string& caFile() const noexcept { return caFile_; }
  // A folder holding the authority's certificate under its hash name, as SSL_CERT_DIR expects.
  const std::string& caDirectory() const noexcept { return caDirectory_; }
  // The server's certificate and private key (PEM).
  const std::string& certificateFile() const noexcept { return certificateFile_; }
  const std::string& keyFile() const noexcept { return keyFile_; }

 private:
  std::string folder_;
  std::string caFile_;
  std::string caDirectory_;
  std::string certificateFile_;
  std::string keyFile_;
};

}  // namespace velmora::testing
