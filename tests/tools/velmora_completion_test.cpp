// The velmora tool's shell habits: the bash and zsh completions and the man page, all read from the
// program's own --help.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.hpp"
#include "testing/child_process.hpp"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAreArray;

const std::string kCompletions = VELMORA_SOURCE_DIR "/tools/velmora/completions/";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> all;
  for (std::string word; in >> word;) all.push_back(word);
  return all;
}

// What a shell's completion offers for `line` (the word being completed last, "" for a new one):
// bash's COMPREPLY, or what zsh's completion would hand compadd before zsh's own prefix matching.
std::vector<std::string> offered(const std::string& shell, const std::vector<std::string>& line) {
  std::string quoted;
  for (const auto& word : line) quoted += " '" + word + "'";
  const std::string script =
      shell == "bash"
          ? "source " + kCompletions + "velmora.bash; COMP_WORDS=(" + quoted +
                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velmora; printf '%s\\n' \"${COMPREPLY[@]}\""
          : "compadd() { [[ $1 == -- ]] && shift; print -l -- \"$@\" }; _files() { print FILES }; words=(" + quoted +
                "); CURRENT=${#words}; source " + kCompletions + "_velmora";
  const auto result = testing::runProcess({"/usr/bin/" + shell, shell == "bash" ? "--norc" : "-f", "-c", script}, {});
  // (zsh's function answers 1 when it offers nothing, as completion functions do)
  EXPECT_EQ(result.err, "");
  return words(result.out);
}

TEST(VelmoraCompletion, BashAndZshOfferTheCommandsOptionsAndChoicesOfTheProgram) {
  const std::string tool = VELMORA_TOOL_PATH;
  struct Case {
    std::vector<std::string> line;
    std::vector<std::string> bash;  // exactly, after bash's prefix matching
    std::vector<std::string> zsh;   // at least, or nothing when empty (zsh matches the prefix itself)
  };
  const std::vector<Case> cases{
      {{tool, "pro"}, {"prompt"}, {"prompt", "stream", "config"}},
      {{tool, ""}, {"prompt", "stream", "chat", "structured", "image", "moderate", "models", "key", "config"}, {"key"}},
      {{tool, "key", "s"}, {"set", "status"}, {"set", "status", "delete"}},
      {{tool, "prompt", "--mo"}, {"--model"}, {"--model", "--instructions-file"}},
      // the tool's own options also after the command, a value of the user's own not taken for one
      {{tool, "--profile", "work", "prompt", "--re"}, {"--retries"}, {"--retries", "--raw", "--file"}},
      {{tool, "image", "--provider", ""}, {"openai", "gemini"}, {"openai", "gemini"}},
      {{tool, "prompt", "--file", kCompletions + "_vel"}, {kCompletions + "_velmora"}, {"FILES"}},
      {{tool, "prompt", "--model", ""}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_THAT(offered("bash", c.line), UnorderedElementsAreArray(c.bash));
    const auto zsh = offered("zsh", c.line);
    if (c.zsh.empty()) {
      EXPECT_THAT(zsh, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(zsh, IsSupersetOf(c.zsh));
    }
  }
}

TEST(VelmoraCompletion, TheManPageHoldsEveryCommandAndOptionOfTheHelp) {
  const std::string page = readText(VELMORA_MAN_PAGE_PATH);
  ASSERT_THAT(page, HasSubstr(".TH VELMORA 1"));
  // groff reads it without a warning.
  const auto checked = testing::runProcess({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", VELMORA_MAN_PAGE_PATH}, {});
  EXPECT_EQ(checked.exitCode, 0);
  EXPECT_EQ(checked.err, "");

  const auto help = [](const std::vector<std::string>& command) {
    std::vector<std::string> arguments{VELMORA_TOOL_PATH};
    arguments.insert(arguments.end(), command.begin(), command.end());
    arguments.push_back("--help");
    return testing::runProcess(arguments, {}).out;
  };
  // Each option as the page writes it: bold, its hyphens escaped.
  const auto expectOptionsOf = [&](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  --")) continue;
      std::string name = line.substr(2, line.find(' ', 2) - 2), escaped;
      for (const char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_THAT(page, HasSubstr("\\fB" + escaped + "\\fR")) << name;
    }
  };
  expectOptionsOf(help({}));
  EXPECT_THAT(page, HasSubstr("Exit status: 0 done"));
  for (const std::string command :
       {"prompt", "stream", "chat", "structured", "image", "moderate", "models", "key", "config"}) {
    EXPECT_THAT(page, HasSubstr(".SS velmora " + command + " [OPTIONS]")) << command;
    expectOptionsOf(help({command}));
  }
  EXPECT_THAT(page, HasSubstr(".SS velmora key set [OPTIONS]"));
}

}  // namespace
}  // namespace velmora
