// The document parser of streamed function-call arguments over arbitrary bytes cut into arbitrary
// pieces. Input: one byte (the seed of the cut lengths, 1 to 8 bytes), then the text.
//
// Besides not crashing, hanging or leaking:
// - for a text that nlohmann/json reads as one document (and that holds no NUL, where it stops), the pieces give what the whole text in one
//   piece gives (closing and list elements), the document counts as closed exactly when it is an
//   object or an array, and the elements are those of every array that is the value of a key of the
//   outermost object, in order (compared with a SAX reading of the text: their count, and each
//   element that holds no number, which the two readers may round differently).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_document_parser.hpp"
#include "pieces.hpp"

namespace {

using nlohmann::json;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Reading {
  bool closed = false;
  std::vector<std::pair<std::string, json>> items;
  friend bool operator==(const Reading&, const Reading&) = default;
};

// The text in pieces of 1 to 8 bytes drawn from `seed`, or with no seed in one piece.
Reading read(std::string_view text, std::optional<unsigned> seed) {
  velmora::detail::TokenDocumentParser parser;
  Reading reading;
  const auto feed = [&](std::string_view piece) {
    reading.closed = parser.feed(piece, [&](const std::string& key, const json& item) {
      reading.items.emplace_back(key, item);
    });
  };
  if (seed) {
    velmora::fuzzing::forEachPiece(text, *seed, 8, feed);
  } else {
    feed(text);
  }
  return reading;
}

// The elements of the arrays one level inside the outermost object, built from SAX events.
class ListElements : public json::json_sax_t {
 public:
  std::vector<std::pair<std::string, json>> items;
  bool outermostIsContainer = false;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t& value) override {
    keys_.back() = value;
    if (path_.size() == 1) key_ = value;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open(json container) {
    if (path_.empty()) outermostIsContainer = true;
    const bool element = isElement();
    path_.push_back(container.is_object());
    keys_.emplace_back();
    if (element || building_ > 0) {
      ++building_;
      values_.push_back(std::move(container));
    }
    return true;
  }
  bool close() {
    path_.pop_back();
    keys_.pop_back();
    if (building_ == 0) return true;
    --building_;
    json done = std::move(values_.back());
    values_.pop_back();
    return place(std::move(done));
  }
  template <typename T>
  bool scalar(T&& value) {
    if (building_ == 0 && !isElement()) return true;
    return place(json(std::forward<T>(value)));
  }
  // A value whose container is being built goes into it; one at the element level is an element.
  bool place(json value) {
    if (building_ > 0) {
      json& container = values_.back();
      if (container.is_object()) {
        // Of two values under one key the token parser keeps the first.
        if (!container.contains(keys_.back())) container[keys_.back()] = std::move(value);
      } else {
        container.push_back(std::move(value));
      }
    } else {
      items.emplace_back(key_, std::move(value));
    }
    return true;
  }
  // Whether a value starting now is an element of an array one level inside the outermost object.
  bool isElement() const { return building_ == 0 && path_.size() == 2 && path_[0] && !path_[1]; }

  std::vector<bool> path_;  // the open containers, true for an object
  std::vector<std::string> keys_;
  std::vector<json> values_;  // the containers of an element being built
  std::size_t building_ = 0;
  std::string key_;
};

bool holdsNumber(const json& value) {
  if (value.is_number()) return true;
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (holdsNumber(element)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Reading pieces = read(text, seed);

  // nlohmann/json ends its input at a NUL byte.
  if (text.find('\0') != std::string_view::npos) return 0;
  ListElements reference;
  if (!json::sax_parse(text.begin(), text.end(), &reference)) return 0;
  check(pieces == read(text, std::nullopt));
  check(pieces.closed == reference.outermostIsContainer);
  check(pieces.items.size() == reference.items.size());
  for (std::size_t i = 0; i < pieces.items.size(); ++i) {
    check(pieces.items[i].first == reference.items[i].first);
    if (!holdsNumber(reference.items[i].second)) check(pieces.items[i].second == reference.items[i].second);
  }
  return 0;
}
