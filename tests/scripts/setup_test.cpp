// scripts/setup, run by scripts/demo and scripts/test, on machines it cannot change: the commands it
// would run are stand-ins on a PATH of the test's own (id, dpkg-query, sudo, apt-get), each writing
// what it was asked into a log, so the script's choices are seen without installing anything.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/temporary_directory.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = testing::makeTemporaryDirectory("velmora-setup");
    fs::create_directory(bin());
    // What the script needs besides the stand-ins, from the machine.
    for (const char* tool : {"grep", "cat"}) {
      const auto path = fs::path("/usr/bin") / tool;
      // A tool missing from /usr/bin is linked from /bin, so either layout of the machine works.
      fs::create_symlink(fs::exists(path) ? path : fs::path("/bin") / tool, bin() / tool);
    }
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path bin() const { return directory_ / "bin"; }
  fs::path log() const { return directory_ / "log"; }

  void standIn(const std::string& name, const std::string& body) {
    const auto path = bin() / name;
    std::ofstream(path) << "#!/bin/bash\necho \"" << name << " $*\" >>'" << log().string() << "'\n" << body << '\n';
    fs::permissions(path, fs::perms::owner_all);
  }
  // `id -u` answers `uid`; every package but libcurl4-openssl-dev is installed.
  void machine(int uid, bool withSudo) {
    standIn("id", "[ \"$1\" = -u ] && echo " + std::to_string(uid) + " || echo someone");
    // The package asked about is taken from the last argument, whatever options come before it.
    standIn("dpkg-query",
            "[ \"${@: -1}\" = libcurl4-openssl-dev ] && exit 1; printf 'install ok installed'");
    standIn("apt-get", "exit 0");
    // This sudo runs its arguments, so a command given through it leaves two lines in the log: one
    // of sudo, one of the command itself.
    if (withSudo) standIn("sudo", "\"$@\"");
  }
  testing::ProcessResult setup(const std::string& job) {
    // bash is named by its full path because the PATH passed here holds nothing but bin().
    return testing::runProcess({"/bin/bash", VELMORA_SOURCE_DIR "/scripts/setup", job}, {{"PATH", bin().string()}});
  }
  // Gives the logged commands without the id and dpkg-query questions, which change nothing. A log
  // that was never written reads as empty.
  std::string commands() const {
    std::ifstream in(log());
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string kept;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto line = all.substr(start, end - start + 1);
      if (line.rfind("id ", 0) != 0 && line.rfind("dpkg-query ", 0) != 0) kept += line;
    }
    return kept;
  }

  fs::path directory_;
};

TEST_F(Setup, WithoutSudoAndNotRootSaysWhatToInstallAndHowAndStops) {
  machine(1000, false);
  const auto result = setup("demo");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("setup: the demo needs packages that are missing: libcurl4-openssl-dev\n"));
  EXPECT_THAT(result.err, HasSubstr("there is no sudo here. As root"));
  EXPECT_THAT(result.err,
              HasSubstr("\n  apt-get update && apt-get install -y --no-install-recommends libcurl4-openssl-dev\n"));
  EXPECT_THAT(result.err, HasSubstr("usermod -aG sudo someone"));
  // bash prints this when a tool is not on the PATH, so the script must test for sudo without
  // tripping over its absence.
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("command not found")));
  EXPECT_EQ(commands(), "");
}

TEST_F(Setup, InstallsWithSudoWhenNotRootAndDirectlyAsRoot) {
  struct Case {
    int uid;
    bool withSudo;
    std::string commands;
  };
  const std::string install = "apt-get install -y -qq --no-install-recommends libcurl4-openssl-dev\n";
  // As uid 1000 both apt-get calls appear twice, once from sudo and once from apt-get.
  for (const auto& c : {Case{1000, true, "sudo apt-get update -qq\napt-get update -qq\nsudo " + install + install},
                        Case{0, false, "apt-get update -qq\n" + install}, Case{0, true, "apt-get update -qq\n" + install}}) {
    SCOPED_TRACE(std::to_string(c.uid) + (c.withSudo ? " with sudo" : ""));
    fs::remove(log());
    // machine() adds sudo but does not take it away, so the second case would still find the one
    // of the first.
    fs::remove(bin() / "sudo");
    machine(c.uid, c.withSudo);
    const auto result = setup("test");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("setup: done\n"));
    EXPECT_EQ(commands(), c.commands);
  }
}

}  // namespace
}  // namespace velmora
