#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {
// The optional map of extra request headers a record may carry.
using AdditionalHeaders = std::optional<std::map<std::string, std::string>>;
}  // namespace velmora::LLM

namespace velmora::detail {

// A record may hold `endpoint`, `authorization` and `additionalHeaders` as data members or compute them
// in const member functions of the same names; `additionalHeaders` may be left out (no extra headers).
template <typename R>
concept EndpointField = requires(const R& r) {
  { r.endpoint } -> std::convertible_to<URL>;
};
template <typename R>
concept EndpointFunction = requires(const R& r) {
  { r.endpoint() } -> std::convertible_to<URL>;
};
template <typename R>
concept AuthorizationField = requires(const R& r) {
  { r.authorization } -> std::convertible_to<LLM::Authorization>;
};
template <typename R>
concept AuthorizationFunction = requires(const R& r) {
  { r.authorization() } -> std::convertible_to<LLM::Authorization>;
};
template <typename R>
concept AdditionalHeadersField = requires(const R& r) {
  { r.additionalHeaders } -> std::convertible_to<LLM::AdditionalHeaders>;
};
template <typename R>
concept AdditionalHeadersFunction = requires(const R& r) {
  { r.additionalHeaders() } -> std::convertible_to<LLM::AdditionalHeaders>;
};
template <typename R>
concept DeclaresAdditionalHeaders = requires { &R::additionalHeaders; };

}  // namespace velmora::detail

namespace velmora::LLM {

// Every request record: an absolute-URL `endpoint`, an `authorization`, optional `additionalHeaders`,
// and a JSON encoding (to_json) that is the request body.
template <typename R>
concept AnyRequest =
    (detail::EndpointField<R> || detail::EndpointFunction<R>) &&
    (detail::AuthorizationField<R> || detail::AuthorizationFunction<R>) &&
    (!detail::DeclaresAdditionalHeaders<R> || detail::AdditionalHeadersField<R> ||
     detail::AdditionalHeadersFunction<R>) &&
    requires(const R& r) { nlohmann::json(r); };

// A request record of the OpenAI API: also equatable and hashable (the hash tells a request that is
// already streaming).
template <typename R>
concept OpenAIRequest = AnyRequest<R> && std::equality_comparable<R> && requires(const R& r) {
  { r.hashValue() } -> std::convertible_to<std::size_t>;
};

// A reply record of the OpenAI API: decodable from JSON (from_json).
template <typename T>
concept OpenAIResponse = requires(const nlohmann::json& json) { json.get<T>(); };

// The reply post-processing step a result type may define: a member
//   void postProcess(const Request& request, Authorization::AuthorizationProvider& provider)
// (const or not; a template over the request type, or taking the record type it belongs to). submit
// runs it after decoding; what it throws fails the call and the value is dropped.
template <typename T, typename Request>
concept HasPostProcessing =
    requires(T& value, const Request& request, Authorization::AuthorizationProvider& provider) {
      value.postProcess(request, provider);
    };

}  // namespace velmora::LLM

namespace velmora::detail {

template <LLM::AnyRequest R>
URL endpointOf(const R& request) {
  if constexpr (EndpointField<R>) {
    return request.endpoint;
  } else {
    return request.endpoint();
  }
}

template <LLM::AnyRequest R>
LLM::Authorization authorizationOf(const R& request) {
  if constexpr (AuthorizationField<R>) {
    return request.authorization;
  } else {
    return request.authorization();
  }
}

template <LLM::AnyRequest R>
LLM::AdditionalHeaders additionalHeadersOf(const R& request) {
  if constexpr (AdditionalHeadersField<R>) {
    return request.additionalHeaders;
  } else if constexpr (AdditionalHeadersFunction<R>) {
    return request.additionalHeaders();
  } else {
    return std::nullopt;
  }
}

}  // namespace velmora::detail

namespace velmora::LLM {

// The HTTP POST of a record: its endpoint, a 60-second request timeout, the credential headers (see
// Authorization::applyHeaders), "Content-Type: application/json", then every additional header, each
// replacing an earlier header of the same name (case-insensitively), and as body the record's JSON
// with keys sorted, in the wire format of the endpoint (see openAIWireFormat: the public format leaves
// out "exclude"). Throws what encoding throws (nlohmann's error, unchanged), velmora::InvalidHeaderError
// for a header that would break the framing and std::invalid_argument for a wire-format setting that
// names no format; nothing is sent in any of these cases.
template <AnyRequest R>
HTTPRequest makeHTTPRequest(const R& request) {
  HTTPRequest http(detail::endpointOf(request));
  http.method = "POST";
  detail::authorizationOf(request).applyHeaders(http);
  http.headers.set("Content-Type", "application/json");
  if (const auto extra = detail::additionalHeadersOf(request)) {
    for (const auto& [name, value] : *extra) http.headers.set(name, value);
  }
  nlohmann::json body(request);
  if (openAIWireFormat(http.url) == WireFormat::public_ && body.is_object()) body.erase("exclude");
  // nlohmann's objects are std::maps: dump() writes the keys sorted.
  const std::string text = body.dump();
  http.body.assign(text.begin(), text.end());
  return http;
}

}  // namespace velmora::LLM
