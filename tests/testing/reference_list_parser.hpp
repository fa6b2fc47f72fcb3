#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// The event-driven list parser in its plainest form, to compare the real one against: every call
// searches the whole buffer again for "<name>"\s*:\s*\[ (leftmost match, the name literal, \s being
// [\t\n\f\r ]), then repeatedly takes the first "{" of the buffer, walks it to its balancing "}",
// delivers it, removes it and a following "\s*,\s*" at the front. An item that does not decode, or
// that nests objects and arrays deeper than maxNesting, is removed without being delivered.
// Quadratic; header-only so the fuzz targets can use it too.
template <typename T>
class ReferenceListParser {
 public:
  static constexpr std::size_t maxNesting = 512;

  ReferenceListParser(std::string listName, std::function<void(T)> handler)
      : key_("\"" + std::move(listName) + "\""), handler_(std::move(handler)) {}

  void process(std::string_view fragment) {
    buffer_.append(fragment);
    if (!inItemsList_) {
      const auto end = findOpening();
      if (!end) return;
      buffer_.erase(0, *end);
      inItemsList_ = true;
    }
    while (const auto object = findObject()) {
      const std::string text = buffer_.substr(object->first, object->second);
      if (nesting(text) <= maxNesting) {
        try {
          T item = nlohmann::json::parse(text).template get<T>();
          handler_(std::move(item));
        } catch (const nlohmann::json::exception&) {
        }
      }
      buffer_.erase(object->first, object->second);
      std::size_t i = skipWhitespace(0);
      if (i < buffer_.size() && buffer_[i] == ',') buffer_.erase(0, skipWhitespace(i + 1));
    }
  }

 private:
  static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

  std::size_t skipWhitespace(std::size_t i) const {
    while (i < buffer_.size() && isWhitespace(buffer_[i])) ++i;
    return i;
  }

  // The deepest nesting of objects and arrays outside strings, with the object walk's string rules.
  static std::size_t nesting(const std::string& text) {
    std::size_t braces = 0, brackets = 0, deepest = 0;
    bool inString = false;
    bool escape = false;
    for (const char c : text) {
      if (c == '\\' && !escape) {
        escape = true;
        continue;
      }
      if (c == '"' && !escape) {
        inString = !inString;
        continue;
      }
      escape = false;
      if (inString) continue;
      if (c == '{') ++braces;
      if (c == '}') --braces;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      deepest = std::max(deepest, braces + brackets);
    }
    return deepest;
  }

  std::optional<std::size_t> findOpening() const {
    for (std::size_t start = 0; start + key_.size() <= buffer_.size(); ++start) {
      if (buffer_.compare(start, key_.size(), key_) != 0) continue;
      std::size_t i = skipWhitespace(start + key_.size());
      if (i >= buffer_.size() || buffer_[i] != ':') continue;
      i = skipWhitespace(i + 1);
      if (i < buffer_.size() && buffer_[i] == '[') return i + 1;
    }
    return std::nullopt;
  }

  // Position and length of the first complete object.
  std::optional<std::pair<std::size_t, std::size_t>> findObject() const {
    const std::size_t start = buffer_.find('{');
    if (start == std::string::npos) return std::nullopt;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    for (std::size_t i = start; i < buffer_.size(); ++i) {
      const char c = buffer_[i];
      if (c == '\\' && !escape) {
        escape = true;
      } else if (c == '"' && !escape) {
        inString = !inString;
      } else {
        escape = false;
        if (inString) continue;
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return std::pair{start, i + 1 - start};
      }
    }
    return std::nullopt;
  }

  std::string key_;
  std::function<void(T)> handler_;
  std::string buffer_;
  bool inItemsList_ = false;
};

}  // namespace velmora::testing
