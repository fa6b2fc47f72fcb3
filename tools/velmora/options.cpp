/*
 * Turns command-line strings into checked values for the commands' parsers. The option helpers
 * register an option that writes into a variable of the caller, which therefore has to live until
 * parsing is over. The validators return an empty string to accept a value and a message to refuse
 * it, and the parser turns that message into a usage error. The file validators look at the file
 * system while parsing, so the state they saw can have changed by the time a command opens the
 * path.
 */
#include "options.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <velmora/support/url.hpp>
#include <velmora/support/utf8.hpp>

namespace velmora::cli {

using Size = LLM::OpenAI::Generations::Request::Size;

namespace {

// The sizes the API lists; a width alone (Size::custom) would go out as "512.0", which it refuses.
std::optional<Size> parseImageSize(std::string_view text) {
  // Names and pixel spellings meet in the same value: "portrait" and "1024x1536" both give
  // Size::portrait(). The comparison is exact, so "Portrait" or "512x512" ends in nullopt.
  if (text == "square" || text == "1024x1024") return Size::square();
  if (text == "portrait" || text == "1024x1536") return Size::portrait();
  if (text == "landscape" || text == "1536x1024") return Size::landscape();
  if (text == "auto") return Size::auto_();
  return std::nullopt;
}

// Whether the first bytes of a file are those of an image format the API takes.
bool startsAsImage(std::string_view head) {
  // The lengths are passed explicitly and have to match the byte counts, 8 here and 3 for JPEG; a
  // larger one would read past the literal's content.
  constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view jpeg("\xff\xd8\xff", 3);
  // WebP has its mark in two places: "RIFF" in bytes 0 to 3 and "WEBP" in bytes 8 to 11, with four
  // bytes between them that differ from file to file. The test for 12 bytes comes first because
  // substr(8, 4) throws on a view shorter than 8.
  return head.starts_with(png) || head.starts_with(jpeg) || head.starts_with("GIF87a") ||
         head.starts_with("GIF89a") || (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP");
}

}  // namespace

CLI::Option* addImageSizeOption(CLI::App& command, const std::string& name, Size& target,
                                const std::string& description) {
  // The callback runs during parsing, after this function has returned. It holds `target` by
  // reference, as it has to write there, but copies `name`, which may be a temporary of the
  // caller.
  auto* option = command.add_option_function<std::string>(
      name,
      [&target, name](const std::string& text) {
        const auto size = parseImageSize(text);
        if (!size) {
          throw CLI::ValidationError(name, "\"" + text +
                                               "\" is not a size the API takes: square, portrait, landscape, "
                                               "auto, 1024x1024, 1024x1536 or 1536x1024");
        }
        // Reached only for a known size; a refused one throws above and leaves the target's
        // earlier value in place.
        target = *size;
      },
      description);
  option->type_name("SIZE");
  return option;
}

void addPromptArguments(CLI::App& command, PromptSource& source, const std::string& description) {
  auto* text = command.add_option("text", source.text, description + "; - reads it from standard input")
                   ->check(utf8Text());
  // The exclusion works in both directions, so the parser refuses TEXT together with --file in
  // whichever order they come.
  command.add_option("--file", source.file, "read the prompt from this file instead of TEXT")
      ->type_name("PATH")
      ->check(CLI::ExistingFile)
      ->excludes(text);
}

std::string baseURLProblem(const std::string& text) {
  try {
    const URL url(text);
    const auto scheme = url.scheme();
    if (scheme != "http" && scheme != "https") return "not an http or https URL";
    return {};
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

CLI::Validator baseURL() {
  return CLI::Validator([](std::string& text) { return baseURLProblem(text); }, "URL");
}

CLI::Validator imageFile() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        // With an error_code the query reports a failure, such as a directory that may not be
        // searched, by returning false; the overload without it would throw out of the validator.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return "no such file: " + path;
        std::ifstream file(path, std::ios::binary);
        if (!file) return "cannot read " + path + ": " + std::strerror(errno);
        std::array<char, 12> head{};
        // A file shorter than 12 bytes makes read() set the fail state, which is no error here:
        // gcount() says how many bytes arrived, and only those are compared. An empty file gives
        // an empty view and is refused.
        file.read(head.data(), head.size());
        if (!startsAsImage(std::string_view(head.data(), static_cast<std::size_t>(file.gcount())))) {
          return path + " is not a PNG, JPEG, GIF or WebP image";
        }
        return {};
      },
      "IMAGE");
}

CLI::Validator utf8Text() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return isValidUTF8(text) ? std::string() : "not valid UTF-8 text"; },
      "");
}

CLI::Validator newFilePath() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Has to come before the file system checks, which would treat "-" as the name of a file
        // in the current directory.
        if (text == "-") return {};
        const std::filesystem::path path(text);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) return text + " is a directory";
        // A bare name has an empty parent path, which is not a directory to the file system:
        // "out.png" is checked against ".", "a/out.png" against "a".
        const auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(directory, error)) return "no directory " + directory.string();
        return {};
      },
      "FILE");
}

}  // namespace velmora::cli
