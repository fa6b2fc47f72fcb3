// The README's snippets run against the stand-in server (tools/standin), started once per test
// program on a free port; the test process then talks to it the way the README says a host does.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/temporary_directory.hpp"

namespace {

class StandinEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    directory_ = velmora::testing::makeTemporaryDirectory("velmora-readme");
    const auto portFile = directory_ / "port";
    standin_ = std::make_unique<velmora::testing::BackgroundProcess>(
        std::vector<std::string>{VELMORA_STANDIN_PATH, "--port", "0", "--port-file", portFile.string()});
    std::string port;
    for (int attempt = 0; attempt < 200 && port.empty() && standin_->running(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream(portFile) >> port;
    }
    if (port.empty()) throw std::runtime_error("readme: the stand-in server did not start");
    ::setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + port + "/v1").c_str(), 1);
    ::setenv("OPENAI_API_KEY", "sk-readme-not-a-real-key", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // No Secret Service: the snippet that stores a key must reach neither the machine's keyring nor the
    // test keyring that the credential-store tests use meanwhile.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  }

  void TearDown() override {
    standin_.reset();
    std::filesystem::remove_all(directory_);
  }

 private:
  std::filesystem::path directory_;
  std::unique_ptr<velmora::testing::BackgroundProcess> standin_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new StandinEnvironment);
  return RUN_ALL_TESTS();
}
