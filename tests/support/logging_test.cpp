/*
 * Checks the two log channels, the numbered soft assertions written to one of them, and the image
 * type guessed from leading bytes. A LogCapture attaches a sink for as long as it lives, so each
 * logging test creates one before it logs and then reads the messages back by channel. Assertion
 * numbers keep rising from one call to the next, so tests compare them with each other and assume
 * no starting value.
 */
#include "velmora/support/logging.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <thread>

#include "testing/log_capture.hpp"
#include "velmora/support/mime_type.hpp"

namespace velmora::logging_test {
// A value that counts how often it is formatted.
struct CountedFormatting {
  // A pointer, because the formatter gets the value as const and still has to count.
  int* count;
};
}  // namespace velmora::logging_test

// A specialisation of fmt::formatter cannot be declared inside velmora, so that namespace is
// closed before it and reopened after. The base class supplies the parsing of the format
// specification.
template <>
struct fmt::formatter<velmora::logging_test::CountedFormatting> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const velmora::logging_test::CountedFormatting& value, Context& context) const {
    ++*value.count;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace velmora {
namespace {

using testing::LogCapture;

// Reads the running number out of "#Assert *** Assertion failure #N: ...".
int assertionNumber(const std::string& line) {
  // The marker is nine characters long, so hash + 9 is the first digit; stoi stops at the colon,
  // and "failure #12: f" gives 12.
  const auto hash = line.find("failure #");
  return std::stoi(line.substr(hash + 9));
}

TEST(Logging, ChannelsAreNamedFromTheBundleIdentifier) {
  EXPECT_EQ(velmoraLog().name(), BundleIDHelper::bundleIdentifier() + "/Velmora");
  EXPECT_EQ(assertLog().name(), BundleIDHelper::bundleIdentifier() + "/Assert");
  EXPECT_FALSE(BundleIDHelper::bundleIdentifier().empty());
}

TEST(Logging, SoftAssertionsAreNumberedAndFormattedWordForWord) {
  LogCapture capture;
  logAssertionFailure("Warning! No cost token received in response.", {}, "process", "/src/a.cpp", 42);
  logAssertionFailure("%d items in %s (%.1f%%)", {std::int64_t{3}, std::string("list"), 50.0}, "f", "b.cpp", 7);
  const auto lines = capture.messages("Assert");
  ASSERT_EQ(lines.size(), 2u);
  // Other tests may have used up numbers before this one, so only the step of one between the two
  // lines is fixed.
  const int first = assertionNumber(lines[0]);
  EXPECT_EQ(lines[0], "#Assert *** Assertion failure #" + std::to_string(first) +
                          ": process /src/a.cpp:42 Warning! No cost token received in response.");
  EXPECT_EQ(lines[1], "#Assert *** Assertion failure #" + std::to_string(first + 1) + ": f b.cpp:7 3 items in list (50.0%)");
  EXPECT_EQ(capture.lines()[0].level, spdlog::level::err);
  EXPECT_TRUE(capture.messages("Velmora").empty());
}

TEST(Logging, WithoutArgumentsTheFormatIsWrittenUnchanged) {
  LogCapture capture;
  logAssertionFailure("100% %d done", {}, "f", "x.cpp", 1);
  ASSERT_EQ(capture.messages("Assert").size(), 1u);
  EXPECT_NE(capture.messages("Assert")[0].find(" f x.cpp:1 100% %d done"), std::string::npos);
}

TEST(Logging, FormatsTakeTheirArgumentsPrintfStyleAndOnesThatDoNotFitAreWrittenUnchanged) {
  struct Case {
    const char* format;
    std::vector<FormatArgument> arguments;
    const char* message;
  };
  // Width and precision follow printf: %5.2f pads 2.50 to five characters, %-4d pads 7 on the
  // right, and %x turns 255 into ff. The last two rows expect the whole format back, with no part
  // of it filled in.
  const std::vector<Case> cases{
      {"%s callback threw", {std::string("write")}, "write callback threw"},
      {"%5.2f|%-4d|%x|%lu", {2.5, std::int64_t{7}, std::int64_t{255}, std::uint64_t{9}}, " 2.50|7   |ff|9"},
      {"%d and %s", {std::int64_t{1}}, "%d and %s"},       // an argument missing
      {"%d", {std::string("not a number")}, "%d"},         // of the wrong type
  };
  LogCapture capture;
  for (const auto& c : cases) logAssertionFailure(c.format, c.arguments, "f", "x.cpp", 1);
  const auto lines = capture.messages("Assert");
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].format);
    // The searched text is eleven characters long, so the rest of the line is the message alone,
    // free of the varying number.
    EXPECT_EQ(lines[i].substr(lines[i].find(" f x.cpp:1 ") + 11), cases[i].message);
  }
}

using logging_test::CountedFormatting;

// The scope of the capture decides when a sink is attached. The count stays 0 before it, goes to 1
// for the one message inside it, and stays 1 after its closing brace has detached the sink.
TEST(Logging, NothingIsFormattedWhileNoSinkIsAttached) {
  int formatted = 0;
  velmoraLog().error("{}", CountedFormatting{&formatted});
  VELMORA_ASSERTION_FAILURE("%s", std::string("nobody sees this"));
  EXPECT_EQ(formatted, 0);
  {
    LogCapture capture;
    velmoraLog().debug("{}", CountedFormatting{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(capture.messages("Velmora"), std::vector<std::string>{"counted"});
  }
  velmoraLog().error("{}", CountedFormatting{&formatted});
  EXPECT_EQ(formatted, 1);
}

TEST(Logging, ConcurrentAssertionsGetDistinctNumbers) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) VELMORA_ASSERTION_FAILURE("concurrent");
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int> numbers;
  for (const auto& line : capture.messages("Assert")) numbers.insert(assertionNumber(line));
  // Eight threads log fifty failures each. The set drops repeats, so a number given out twice or a
  // lost line would leave fewer than 400.
  EXPECT_EQ(numbers.size(), 400u);
}

// Copies the bytes, so the temporary strings passed to it below may die right after the call.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(MimeType, GuessesFromTheFirstByteOrTheWebPSignature) {
  // The RIFF rows give their lengths because the size field holds NULs, which would otherwise end
  // the string early. Input that matches no signature, the empty one included, comes out as
  // image/jpeg.
  const std::vector<std::pair<Bytes, std::string>> cases{
      {{0x89, 0x50, 0x4E, 0x47}, "image/png"},
      {{0x47, 0x49, 0x46}, "image/gif"},
      {{0x49, 0x49}, "image/tiff"},
      {{0x4D, 0x4D}, "image/jpeg"},
      {{0xFF, 0xD8}, "image/jpeg"},
      {{}, "image/jpeg"},
      {{0x00}, "image/jpeg"},
      {bytesOf(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), "image/webp"},
      {bytesOf(std::string("RIFF\0\0\0\0WEBP", 12)), "image/webp"},  // the signature alone
      {bytesOf(std::string("RIFF\0\0\0\0WEB", 11)), "image/jpeg"},   // cut short
      {bytesOf(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), "image/jpeg"},  // another RIFF format
      {bytesOf(std::string("RIFX\0\0\0\0WEBP", 12)), "image/jpeg"},
      {bytesOf("WEBP"), "image/jpeg"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(mimeType(bytes), expected);
  }
}

}  // namespace
}  // namespace velmora
