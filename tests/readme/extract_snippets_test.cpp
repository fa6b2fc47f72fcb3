// The extractor itself, on Markdown written the ways a README may be written.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/child_process.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReadmeExtract, TakesEveryCppBlockWithItsSectionAndLineAndNothingElse) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto directory = std::filesystem::temp_directory_path() / ("velmora-extract-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto markdown = directory / "README.md";
  const auto output = directory / "snippets.cpp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child process reads it.
  std::ofstream(markdown) << "# Title\r\n"
                             "\r\n"
                             "```sh\n"
                             "# not a heading\n"
                             "make\n"
                             "```\n"
                             "## Two words, here\n"
                             "```cpp\n"
                             "#include <vector>\n"
                             "int a = 1;\n"
                             "```\n"
                             "- a list item:\n"
                             "  ```c++\n"
                             "  int b = 2;\n"
                             "  ```\n"
                             "```cmake\n"
                             "int notCpp = 3;\n"
                             "```\n";
  const auto result = velmora::testing::runProcess({VELMORA_README_EXTRACT_PATH, markdown.string(), output.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::ifstream in(output);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The text is already in memory, so removing the files here leaves none behind when an
  // expectation below fails.
  std::filesystem::remove_all(directory);

  EXPECT_THAT(text, HasSubstr("#include <vector>\n\nusing namespace"));
  EXPECT_THAT(text, HasSubstr("TEST_F(ReadmeSnippet, Two_words_here_1) {\n#line 9 \"" + markdown.string() +
                                  "\"\n\nint a = 1;\n}\n"));
  // The fence is indented by two spaces, and that much is taken off the code line.
  EXPECT_THAT(text, HasSubstr("TEST_F(ReadmeSnippet, Two_words_here_2) {\n#line 14 \"" + markdown.string() +
                                  "\"\nint b = 2;\n}\n"));
  EXPECT_THAT(text, Not(HasSubstr("make")));
  EXPECT_THAT(text, Not(HasSubstr("notCpp")));
  EXPECT_THAT(text, Not(HasSubstr("not_a_heading")));
}

TEST(ReadmeExtract, AMarkdownWithoutCppBlocksIsAnError) {
  const auto markdown = std::filesystem::temp_directory_path() / ("velmora-empty-" + std::to_string(::getpid()) + ".md");
  std::ofstream(markdown) << "# Nothing here\n";
  // The extractor gives up before it opens its output, so /dev/null will do. Its exit code is 1
  // here and 2 for wrong usage.
  const auto result = velmora::testing::runProcess({VELMORA_README_EXTRACT_PATH, markdown.string(), "/dev/null"});
  std::filesystem::remove(markdown);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("no C++ block"));
}

}  // namespace
