#include "testing/test_certificates.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/temporary_directory.hpp"

namespace velmora::testing {

namespace {

std::string openssl() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    // Without a further colon, find gives npos and min turns it into the length: "/a:/b" yields
    // the ranges 0 to 2 and 3 to 5, then at = 6 ends the loop.
    const auto end = std::min(folders.find(':', at), folders.size());
    const auto candidate = std::filesystem::path(folders.substr(at, end - at)) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  throw std::runtime_error("TestCertificates: no openssl program on the PATH");
}

std::string run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), openssl());
  const auto result = runProcess(arguments);
  if (result.exitCode != 0) throw std::runtime_error("TestCertificates: openssl failed: " + result.err);
  return result.out;
}

}  // namespace

TestCertificates::TestCertificates() {
  folder_ = makeTemporaryDirectory("velmora-tls").string();
  const auto file = [&](const char* name) { return folder_ + "/" + name; };
  caFile_ = file("ca.pem");
  caDirectory_ = file("ca-directory");
  certificateFile_ = file("server.pem");
  keyFile_ = file("server.key");
  // A constructor that throws gets no destructor call, so the handler has to delete the folder
  // itself.
  try {
    // Elliptic-curve keys: made in milliseconds.
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         "/CN=Velmora test authority", "-keyout", file("ca.key"), "-out", caFile_});
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", keyFile_, "-out", file("server.csr")});
    {
      // The inner block closes the stream, so the text is written out before openssl reads the
      // file.
      std::ofstream extensions(file("server.ext"));
      extensions << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    run({"x509", "-req", "-in", file("server.csr"), "-CA", caFile_, "-CAkey", file("ca.key"), "-CAcreateserial",
         "-days", "2", "-extfile", file("server.ext"), "-out", certificateFile_});
    // OpenSSL looks up an authority in a directory by the file name "<subject hash>.0", so the
    // printed line end must come off first.
    std::string hash = run({"x509", "-hash", "-noout", "-in", caFile_});
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::filesystem::create_directory(caDirectory_);
    std::filesystem::copy_file(caFile_, caDirectory_ + "/" + hash + ".0");
  } catch (...) {
    std::filesystem::remove_all(folder_);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor,
  // which would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velmora::testing
