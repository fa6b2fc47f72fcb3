/*
 * Turns a credential, either an API key with its scope or a private access token bundle, into a
 * hash, HTTP request headers or JSON. Each of these branches on kind() first and reads only the
 * accessors of that kind, treating whatever is not an API key as a token bundle. The text of the
 * error type is also put together here, from a fixed phrase for the kind and a detail given by the
 * thrower.
 */
#include "velmora/auth/authorization.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_optional.hpp"
#include "velmora/support/hashing.hpp"
#include "velmora/support/http_request.hpp"

namespace velmora::LLM {

std::size_t Authorization::PrivateAccessTokenBundle::hashValue() const { return hashOf(token_, organization); }

// The kind is hashed along with the payload, so the two kinds give different input even when their
// strings agree.
std::size_t Authorization::hashValue() const {
  return kind() == Kind::apiKey ? hashOf(kind(), apiKey(), apiKeyScope().organization, apiKeyScope().project)
                                : hashOf(kind(), pat());
}

void Authorization::applyHeaders(HTTPRequest& request) const {
  // Build every field first, so that a refused value leaves the request as it was.
  HTTPHeaders fields;
  if (kind() == Kind::apiKey) {
    fields.set("Authorization", "Bearer " + apiKey());
    // An absent organization or project sets no header, while one that is present but empty is
    // still set.
    if (const auto& organization = apiKeyScope().organization) fields.set("OpenAI-Organization", *organization);
    if (const auto& project = apiKeyScope().project) fields.set("OpenAI-Project", *project);
  } else {
    fields.set("Authorization", "PrivateToken token=\"" + pat().token() + "\"");
    fields.set("Openai-Organization", pat().organization);
  }
  for (const auto& [name, value] : fields) request.headers.set(name, value);
}

namespace {

const char* caseMessage(Authorization::AuthorizationError::Kind kind) noexcept {
  using Kind = Authorization::AuthorizationError::Kind;
  switch (kind) {
    case Kind::unexpected: return "authorization failed unexpectedly";
    case Kind::rateLimited: return "the authorization provider is rate limited";
    case Kind::invalidAccount: return "the account is invalid";
    case Kind::networkOrServerFailure: return "network or server failure while authorizing";
    case Kind::unableToGetCostQuota: return "unable to get the cost quota";
    case Kind::unableToGetAPIKey: return "unable to get the API key";
  }
  // Reached only by a value that no case names; without a default label, compilers can warn when a
  // new kind is missing above.
  return "authorization error";
}

}  // namespace

// The whole text is built here so that what() can hand out a pointer without allocating. It reads
// detail_ because the parameter has been moved from by then, which needs detail_ declared before
// description_ in the class.
Authorization::AuthorizationError::AuthorizationError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), description_(std::string(caseMessage(kind)) + ": " + detail_) {}

const char* Authorization::AuthorizationError::what() const noexcept {
  return description_.empty() ? caseMessage(kind_) : description_.c_str();
}

void to_json(nlohmann::json& json, const Authorization::PrivateAccessTokenBundle& bundle) {
  json = nlohmann::json{{"token", bundle.token()}, {"organization", bundle.organization}};
}

// The kind is the single outer key: {"apiKey":{"_0":"k","organization":"o","project":"p"}} or
// {"pat":{"_0":{"token":"t","organization":"o"}}}.
void to_json(nlohmann::json& json, const Authorization& authorization) {
  nlohmann::json payload;
  if (authorization.kind() == Authorization::Kind::apiKey) {
    payload = nlohmann::json{{"_0", authorization.apiKey()}};
    const auto& scope = authorization.apiKeyScope();
    detail::putOptional(payload, "organization", scope.organization);
    detail::putOptional(payload, "project", scope.project);
    json = nlohmann::json{{"apiKey", payload}};
  } else {
    to_json(payload, authorization.pat());
    json = nlohmann::json{{"pat", {{"_0", payload}}}};
  }
}

void to_json(nlohmann::json& json, const Authorization::Quota& quota) {
  // Timestamps are written as seconds since the Unix epoch.
  const auto seconds = std::chrono::duration<double>(quota.expiration.time_since_epoch()).count();
  // The double keeps fractions of a second: an expiration 1500 ms after the epoch is written as
  // 1.5.
  json = nlohmann::json{{"limit", quota.limit}, {"remaining", quota.remaining}, {"expiration", seconds}};
}

std::string_view Authorization::AuthorizationError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora::LLM
