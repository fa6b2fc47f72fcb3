#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/auth/authorization.hpp"
#include "velmora/detail/openai/request_fields.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/http_request.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The optional map of extra request headers a record may carry.
using AdditionalHeaders = detail::AdditionalHeaderFields;

// Every request record: an absolute-URL `endpoint`, an `authorization`, optional `additionalHeaders`,
// optional `callSettings` (a velmora::CallSettings data member: how the call is sent), and a JSON
// encoding (to_json) that is the request body.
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

namespace velmora::LLM {

// The HTTP POST of a record: its endpoint, a 60-second request timeout, the record's call settings, the
// credential headers (see Authorization::applyHeaders), "Content-Type: application/json", then every
// additional header, each replacing an earlier header of the same name (case-insensitively), and as
// body the record's JSON with keys sorted, in the wire format of the endpoint (see openAIWireFormat:
// the public format leaves out "exclude"). Throws what encoding throws (nlohmann's error, unchanged), velmora::InvalidHeaderError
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
  http.callSettings = detail::callSettingsOf(request);
  nlohmann::json body(request);
  if (openAIWireFormat(http.url) == WireFormat::public_ && body.is_object()) body.erase("exclude");
  // nlohmann's objects are std::maps: dump() writes the keys sorted.
  const std::string text = body.dump();
  http.body.assign(text.begin(), text.end());
  return http;
}

}  // namespace velmora::LLM
