#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>

#include "velmora/auth/authorization.hpp"
#include "velmora/support/call_settings.hpp"
#include "velmora/support/url.hpp"

// How the request protocols (openai/request_protocols.hpp) find a record's fields.
namespace velmora::detail {

// The type of LLM::AdditionalHeaders.
using AdditionalHeaderFields = std::optional<std::map<std::string, std::string>>;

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
  { r.additionalHeaders } -> std::convertible_to<AdditionalHeaderFields>;
};
template <typename R>
concept AdditionalHeadersFunction = requires(const R& r) {
  { r.additionalHeaders() } -> std::convertible_to<AdditionalHeaderFields>;
};
template <typename R>
concept DeclaresAdditionalHeaders = requires { &R::additionalHeaders; };
// And `callSettings` (a CallSettings data member), how the call is sent; left out, the process's defaults.
template <typename R>
concept CallSettingsField = requires(const R& r) {
  { r.callSettings } -> std::convertible_to<CallSettings>;
};

template <typename R>
  requires EndpointField<R> || EndpointFunction<R>
URL endpointOf(const R& request) {
  if constexpr (EndpointField<R>) {
    return request.endpoint;
  } else {
    return request.endpoint();
  }
}

template <typename R>
  requires AuthorizationField<R> || AuthorizationFunction<R>
LLM::Authorization authorizationOf(const R& request) {
  if constexpr (AuthorizationField<R>) {
    return request.authorization;
  } else {
    return request.authorization();
  }
}

template <typename R>
AdditionalHeaderFields additionalHeadersOf(const R& request) {
  if constexpr (AdditionalHeadersField<R>) {
    return request.additionalHeaders;
  } else if constexpr (AdditionalHeadersFunction<R>) {
    return request.additionalHeaders();
  } else {
    return std::nullopt;
  }
}

template <typename R>
CallSettings callSettingsOf(const R& request) {
  if constexpr (CallSettingsField<R>) {
    return request.callSettings;
  } else {
    return {};
  }
}

}  // namespace velmora::detail
