#include "options.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <velmora/support/url.hpp>

namespace velmora::cli {

using Size = LLM::OpenAI::Generations::Request::Size;

namespace {

std::optional<Size> parseImageSize(std::string_view text) {
  if (text == "square") return Size::square();
  if (text == "portrait") return Size::portrait();
  if (text == "landscape") return Size::landscape();
  if (text == "auto") return Size::auto_();
  double width = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(width) || width <= 0) {
    return std::nullopt;
  }
  return Size::custom(width);
}

}  // namespace

CLI::Option* addImageSizeOption(CLI::App& command, const std::string& name, Size& target,
                                const std::string& description) {
  auto* option = command.add_option_function<std::string>(
      name,
      [&target, name](const std::string& text) {
        const auto size = parseImageSize(text);
        if (!size) {
          throw CLI::ValidationError(name, "\"" + text + "\" is not square, portrait, landscape, auto or a width");
        }
        target = *size;
      },
      description);
  option->type_name("SIZE");
  return option;
}

CLI::Validator absoluteURL() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          [[maybe_unused]] const URL url(text);
          return {};
        } catch (const std::invalid_argument& error) {
          return error.what();
        }
      },
      "URL");
}

CLI::Validator newFilePath() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::filesystem::path path(text);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) return text + " is a directory";
        const auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(directory, error)) return "no directory " + directory.string();
        return {};
      },
      "FILE");
}

}  // namespace velmora::cli
