#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// What the token streaming parser's decoding stage should deliver for a text that nlohmann/json reads
// as one JSON document: every object of it, inner ones first, in the order they close, as nlohmann/json
// reads them, except that of a key written twice in one object the first value wins and that objects
// nesting objects and arrays deeper than maxNesting levels are left out. An empty key ends the run (the
// token parser fails there with unexpectedNil): the objects closed before it, and `emptyKey`.
// Header-only so the fuzz targets can use it too.
struct ReferenceTokenObjects {
  static constexpr std::size_t maxNesting = 512;

  std::vector<nlohmann::json> objects;
  bool emptyKey = false;

  // None when nlohmann/json does not read the text as one document, or when the text holds a NUL byte
  // (which nlohmann/json takes for the end of the text).
  static std::optional<ReferenceTokenObjects> of(std::string_view text);
};

// Builds ReferenceTokenObjects from nlohmann/json's reading events.
class ReferenceTokenReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  ReferenceTokenObjects result;

  bool null() override { return add(nullptr, 0); }
  bool boolean(bool value) override { return add(value, 0); }
  bool number_integer(std::int64_t value) override { return add(value, 0); }
  bool number_unsigned(std::uint64_t value) override { return add(value, 0); }
  bool number_float(double value, const std::string&) override { return add(value, 0); }
  bool string(std::string& value) override { return add(std::move(value), 0); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back({nlohmann::json::object(), {}, 1});
    return true;
  }
  bool key(std::string& key) override {
    if (key.empty()) {
      result.emptyKey = true;
      return false;
    }
    open_.back().key = key;
    return true;
  }
  bool end_object() override { return close(true); }
  bool start_array(std::size_t) override {
    open_.push_back({nlohmann::json::array(), {}, 1});
    return true;
  }
  bool end_array() override { return close(false); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    nlohmann::json value;
    std::string key;
    std::size_t nesting;  // levels of objects and arrays, this one included
  };

  bool add(nlohmann::json value, std::size_t nesting) {
    if (open_.empty()) return true;
    Open& parent = open_.back();
    parent.nesting = std::max(parent.nesting, nesting + 1);
    if (parent.value.is_object()) {
      parent.value.get_ref<nlohmann::json::object_t&>().emplace(parent.key, std::move(value));  // first wins
    } else {
      parent.value.push_back(std::move(value));
    }
    return true;
  }

  bool close(bool object) {
    Open done = std::move(open_.back());
    open_.pop_back();
    if (object && done.nesting <= ReferenceTokenObjects::maxNesting) result.objects.push_back(done.value);
    return add(std::move(done.value), done.nesting);
  }

  std::vector<Open> open_;
};

inline std::optional<ReferenceTokenObjects> ReferenceTokenObjects::of(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  ReferenceTokenReader reader;
  const bool read = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  if (!read && !reader.result.emptyKey) return std::nullopt;
  return std::move(reader.result);
}

}  // namespace velmora::testing
