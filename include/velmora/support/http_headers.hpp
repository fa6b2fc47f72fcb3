#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/support/error.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora {

// An HTTP header value that would change the request's framing: a carriage return or line feed would
// let the value add header lines of its own, a NUL would cut it short. Also a name that is not an HTTP
// token, and a value longer than HTTPHeaders::maximumValueLength. The message names the header (and
// the length of a value too long), never the value (which is often a secret).
class InvalidHeaderError : public std::invalid_argument, public Error {
 public:
  enum class Kind { invalidName, invalidValue, valueTooLong };

  // `valueLength`: the refused value's, for valueTooLong.
  InvalidHeaderError(Kind kind, std::string headerName, std::size_t valueLength = 0);
  Kind kind() const noexcept { return kind_; }
  const std::string& headerName() const noexcept { return headerName_; }
  const char* what() const noexcept override { return std::invalid_argument::what(); }
  std::string_view typeName() const noexcept override { return "InvalidHeaderError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const InvalidHeaderError& a, const InvalidHeaderError& b) noexcept {
    return a.kind_ == b.kind_ && a.headerName_ == b.headerName_;
  }

 private:
  Kind kind_;
  std::string headerName_;
};

constexpr auto rawValueTable(InvalidHeaderError::Kind) {
  using enum InvalidHeaderError::Kind;
  return makeRawValueTable<InvalidHeaderError::Kind>("InvalidHeaderError::Kind",
      {{invalidName, "invalidName"}, {invalidValue, "invalidValue"}, {valueTooLong, "valueTooLong"}});
}

// HTTP header fields in the order they were first set. Names compare case-insensitively (ASCII).
// Every field is checked when it goes in (InvalidHeaderError), so a request can never carry one that
// breaks the framing.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  // The longest value a field may have. libcurl would send longer ones (it limits only the whole
  // request head, to 1 MiB), but no header of the API needs a value near this, servers refuse a field
  // far shorter (431), and a value this long is a mistake (a file passed as a key): refused before
  // anything is sent, saying so, rather than as a server's refusal.
  static constexpr std::size_t maximumValueLength = 100 * 1024;

  // Sets `name` to `value`: the first field of that name takes the value (keeping its place), later
  // ones of the same name go; a new name goes last.
  void set(std::string name, std::string value);
  // Adds a field after the others, keeping earlier ones of the same name.
  void add(std::string name, std::string value);

  // The value of the first field named `name`.
  std::optional<std::string> value(std::string_view name) const;
  std::size_t count(std::string_view name) const;

  const std::vector<Field>& fields() const noexcept { return fields_; }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }

  friend bool operator==(const HTTPHeaders&, const HTTPHeaders&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace velmora
