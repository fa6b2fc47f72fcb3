/*
 * Keeps header fields in an ordered list that may repeat a name, and matches names without regard
 * to ASCII case. Both set and add run the same check before touching the list, so a refused field
 * throws InvalidHeaderError and leaves the list as it was.
 */
#include "velmora/support/http_headers.hpp"

#include <algorithm>

namespace velmora {

namespace {

// Only A to Z change, whatever the locale; other bytes compare as they are.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept {
  // Given both ends, std::equal answers false for different lengths instead of reading past the
  // shorter name.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110 token characters.
bool isTokenCharacter(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void check(const std::string& name, const std::string& value) {
  // The empty name needs its own test, since all_of is true for an empty range.
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter)) {
    throw InvalidHeaderError(InvalidHeaderError::Kind::invalidName, name);
  }
  // The explicit length 3 keeps the NUL in the set; without it the view would stop after the line
  // feed.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw InvalidHeaderError(InvalidHeaderError::Kind::invalidValue, name);
  }
  if (value.size() > HTTPHeaders::maximumValueLength) {
    throw InvalidHeaderError(InvalidHeaderError::Kind::valueTooLong, name, value.size());
  }
}

std::string describe(InvalidHeaderError::Kind kind, const std::string& name, std::size_t valueLength) {
  if (kind == InvalidHeaderError::Kind::invalidName) {
    // The name is not a token and may hold anything: say only how long it is.
    return "refused an HTTP header whose name (" + std::to_string(name.size()) +
           " bytes) is empty or not an HTTP token";
  }
  if (kind == InvalidHeaderError::Kind::valueTooLong) {
    return "refused HTTP header \"" + name + "\": its value of " + std::to_string(valueLength) +
           " bytes is longer than the " + std::to_string(HTTPHeaders::maximumValueLength) +
           " bytes a header value may have (servers refuse far shorter fields)";
  }
  return "refused HTTP header \"" + name + "\": its value contains a carriage return, line feed or NUL character";
}

}  // namespace

// The base is initialised before the members, so describe reads headerName before it is moved into
// headerName_.
InvalidHeaderError::InvalidHeaderError(Kind kind, std::string headerName, std::size_t valueLength)
    : std::invalid_argument(describe(kind, headerName, valueLength)), kind_(kind), headerName_(std::move(headerName)) {}

void HTTPHeaders::set(std::string name, std::string value) {
  check(name, value);
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& field) { return equalsIgnoringASCIICase(field.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  // The first match keeps its place and its stored spelling: setting "accept" over "Accept"
  // changes only the value. Later matches are then erased, leaving one field of that name.
  first->second = std::move(value);
  fields_.erase(std::remove_if(std::next(first), fields_.end(),
                               [&](const Field& field) { return equalsIgnoringASCIICase(field.first, name); }),
                fields_.end());
}

void HTTPHeaders::add(std::string name, std::string value) {
  check(name, value);
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    // With repeated names the first one added wins; count tells whether there are more.
    if (equalsIgnoringASCIICase(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t HTTPHeaders::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      fields_.begin(), fields_.end(), [&](const Field& field) { return equalsIgnoringASCIICase(field.first, name); }));
}

std::string_view InvalidHeaderError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora
