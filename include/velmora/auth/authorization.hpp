#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "velmora/support/error.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/raw_value.hpp"

namespace velmora {
struct HTTPRequest;
}

namespace velmora::LLM {

// The OpenAI organization and project that calls made with an API key count against, as
// Authorization::APIKeyScope; each is sent only when present, and without either the key's default
// organization and project apply. (Defined outside the class, where its fields can have initializers
// and so be left out of a designated initializer: `{.project = "proj_..."}`.)
struct APIKeyScope {
  std::optional<std::string> organization = std::nullopt;
  std::optional<std::string> project = std::nullopt;

  friend bool operator==(const APIKeyScope&, const APIKeyScope&) = default;
};

// The credential of one call: an API key (bearer), optionally with the organization and project its
// calls count against, or a private access token with its organization.
class Authorization {
 public:
  using APIKeyScope = LLM::APIKeyScope;

  // A private access token with the organization to bill; the token is fixed, the organization settable.
  struct PrivateAccessTokenBundle {
    PrivateAccessTokenBundle(std::string token, std::string organization)
        : organization(std::move(organization)), token_(std::move(token)) {}

    const std::string& token() const noexcept { return token_; }
    std::string organization;

    // Compares token, then organization.
    friend bool operator==(const PrivateAccessTokenBundle& a, const PrivateAccessTokenBundle& b) {
      return a.token_ == b.token_ && a.organization == b.organization;
    }
    std::size_t hashValue() const;

   private:
    std::string token_;
  };
  struct Quota;
  class AuthorizationError;
  class AuthorizationProvider;

  enum class Kind { apiKey, pat };

  static Authorization apiKey(std::string key, APIKeyScope scope = {}) {
    return Authorization(Key{std::move(key), std::move(scope)});
  }
  static Authorization pat(PrivateAccessTokenBundle bundle) { return Authorization(std::move(bundle)); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // Payload accessors; the one of the other case throws std::bad_variant_access.
  const std::string& apiKey() const { return std::get<0>(value_).key; }
  const APIKeyScope& apiKeyScope() const { return std::get<0>(value_).scope; }
  const PrivateAccessTokenBundle& pat() const { return std::get<1>(value_); }

  friend bool operator==(const Authorization&, const Authorization&) = default;
  std::size_t hashValue() const;

  // Sets the credential's headers on `request`, each replacing an earlier header of that name:
  // apiKey K gives "Authorization: Bearer K", then "OpenAI-Organization: O" and "OpenAI-Project: P" for
  // the scope's organization O and project P where present; pat gives "Authorization: PrivateToken
  // token=\"T\"", then "Openai-Organization: O". Keys, tokens and identifiers go in verbatim, except
  // that one holding a carriage return, line feed or NUL (which would add header lines of its own) is
  // refused with velmora::InvalidHeaderError before the request is touched.
  void applyHeaders(HTTPRequest& request) const;

 private:
  struct Key {
    std::string key;
    APIKeyScope scope;
    friend bool operator==(const Key&, const Key&) = default;
  };
  explicit Authorization(std::variant<Key, PrivateAccessTokenBundle> value) : value_(std::move(value)) {}
  std::variant<Key, PrivateAccessTokenBundle> value_;
};

struct Authorization::Quota {
  Quota(double limit, double remaining, std::chrono::system_clock::time_point expiration)
      : limit(limit), remaining(remaining), expiration(expiration) {}

  const double limit;
  const double remaining;
  const std::chrono::system_clock::time_point expiration;

  friend bool operator==(const Quota&, const Quota&) = default;
};

class Authorization::AuthorizationError : public std::exception, public Error {
 public:
  enum class Kind {
    unexpected,
    rateLimited,
    invalidAccount,
    networkOrServerFailure,
    unableToGetCostQuota,
    unableToGetAPIKey,
  };

  explicit AuthorizationError(Kind kind) noexcept : kind_(kind) {}
  // With a text saying why, which what() adds to the case's message; equality and hashing stay the
  // case's alone.
  AuthorizationError(Kind kind, std::string detail);
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override;
  std::string_view typeName() const noexcept override { return "AuthorizationError"; }
  // The name of the case: rawValue(kind()).
  std::string_view caseName() const noexcept override;

  friend bool operator==(const AuthorizationError& a, const AuthorizationError& b) noexcept {
    return a.kind_ == b.kind_;
  }
  std::size_t hashValue() const noexcept { return hashOf(kind_); }

 private:
  Kind kind_;
  std::string detail_;
  std::string description_;
};

constexpr auto rawValueTable(Authorization::AuthorizationError::Kind) {
  using enum Authorization::AuthorizationError::Kind;
  return makeRawValueTable<Authorization::AuthorizationError::Kind>("LLM::Authorization::AuthorizationError::Kind",
      {{unexpected, "unexpected"}, {rateLimited, "rateLimited"}, {invalidAccount, "invalidAccount"},
       {networkOrServerFailure, "networkOrServerFailure"}, {unableToGetCostQuota, "unableToGetCostQuota"},
       {unableToGetAPIKey, "unableToGetAPIKey"}});
}

// What the host implements: hands out a credential per call, takes the cost token of each completed
// response and takes back a credential the server refused for rate limiting. The library may call one
// provider from several threads at once; a provider that keeps state protects it itself.
class Authorization::AuthorizationProvider {
 public:
  virtual ~AuthorizationProvider() = default;

  virtual Authorization requestAuthorization() = 0;
  virtual void submit(const std::string& costToken) = 0;
  virtual Quota checkRemainingQuota() = 0;
  virtual void markAuthorizationForReuse(const Authorization& authorization) noexcept = 0;
};

// JSON forms offered to hosts (encoding only): {"apiKey":{"_0":K}} (with "organization" and "project"
// beside "_0" where the scope has them), {"pat":{"_0":{...}}}.
void to_json(nlohmann::json& json, const Authorization& authorization);
void to_json(nlohmann::json& json, const Authorization::PrivateAccessTokenBundle& bundle);
void to_json(nlohmann::json& json, const Authorization::Quota& quota);

}  // namespace velmora::LLM

template <>
struct std::hash<velmora::LLM::Authorization> : velmora::HashByHashValue<velmora::LLM::Authorization> {};
template <>
struct std::hash<velmora::LLM::Authorization::PrivateAccessTokenBundle>
    : velmora::HashByHashValue<velmora::LLM::Authorization::PrivateAccessTokenBundle> {};
