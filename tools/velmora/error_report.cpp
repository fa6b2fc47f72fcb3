#include "error_report.hpp"

#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>
#include <velmora/auth/authorization.hpp>
#include <velmora/json/schema.hpp>
#include <velmora/openai/openai_error.hpp>
#include <velmora/support/url_error.hpp>
#include <velmora/support/http_headers.hpp>

namespace velmora::cli {

namespace {

using AuthorizationError = LLM::Authorization::AuthorizationError;
using SchemaError = LLM::Schema::SchemaError;

// The library's error kinds carry no names of their own; these are the names of their cases.
std::string_view caseName(OpenAIError::Kind kind) {
  switch (kind) {
    case OpenAIError::Kind::responseFailed: return "responseFailed";
    case OpenAIError::Kind::incompleteResponse: return "incompleteResponse";
    case OpenAIError::Kind::error: return "error";
    case OpenAIError::Kind::duplicateRequest: return "duplicateRequest";
    case OpenAIError::Kind::unsafeContent: return "unsafeContent";
    case OpenAIError::Kind::unableToDecodeData: return "unableToDecodeData";
    case OpenAIError::Kind::rateLimitExceeded: return "rateLimitExceeded";
    case OpenAIError::Kind::failedToSetUpOrvinRelay: return "failedToSetUpOrvinRelay";
  }
  return "?";
}

std::string_view caseName(URLError::Code code) {
  switch (code) {
    case URLError::Code::unknown: return "unknown";
    case URLError::Code::cancelled: return "cancelled";
    case URLError::Code::badURL: return "badURL";
    case URLError::Code::unsupportedURL: return "unsupportedURL";
    case URLError::Code::timedOut: return "timedOut";
    case URLError::Code::cannotFindHost: return "cannotFindHost";
    case URLError::Code::cannotConnectToHost: return "cannotConnectToHost";
    case URLError::Code::networkConnectionLost: return "networkConnectionLost";
    case URLError::Code::secureConnectionFailed: return "secureConnectionFailed";
    case URLError::Code::serverCertificateUntrusted: return "serverCertificateUntrusted";
    case URLError::Code::cannotDecodeContentData: return "cannotDecodeContentData";
    case URLError::Code::badServerResponse: return "badServerResponse";
  }
  return "?";
}

std::string_view caseName(AuthorizationError::Kind kind) {
  switch (kind) {
    case AuthorizationError::Kind::unexpected: return "unexpected";
    case AuthorizationError::Kind::rateLimited: return "rateLimited";
    case AuthorizationError::Kind::invalidAccount: return "invalidAccount";
    case AuthorizationError::Kind::networkOrServerFailure: return "networkOrServerFailure";
    case AuthorizationError::Kind::unableToGetCostQuota: return "unableToGetCostQuota";
    case AuthorizationError::Kind::unableToGetAPIKey: return "unableToGetAPIKey";
  }
  return "?";
}

std::string_view caseName(SchemaError::Kind kind) {
  switch (kind) {
    case SchemaError::Kind::codingError: return "codingError";
    case SchemaError::Kind::additionalReasoningKeyNotFirst: return "additionalReasoningKeyNotFirst";
  }
  return "?";
}

std::string line(std::string_view kind, std::string_view caseName, const char* message) {
  std::string text(kind);
  if (!caseName.empty()) text.append(".").append(caseName);
  return text.append(": ").append(message);
}

// Where the refused key came from: OPENAI_API_KEY when it is set, as makeAuthorizationProvider reads it.
std::string refusedKeyHint() {
  if (const char* key = std::getenv("OPENAI_API_KEY"); key && *key) {
    return "the key comes from OPENAI_API_KEY: check it, or unset the variable to use the key stored with "
           "`velmora key set`";
  }
  return "the key comes from the Secret Service: replace it with `velmora key set`";
}

// The report of one error, and a hint for the reader where there is one.
struct Description {
  std::string text;
  std::string hint;
};

Description describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FailureContext& context) {
    try {
      std::rethrow_if_nested(context);
    } catch (...) {
      Description inner = describe(std::current_exception());
      inner.text = std::string(context.what()) + ": " + inner.text;
      return inner;
    }
    return {context.what(), {}};
  } catch (const OpenAIError& e) {
    std::string hint;
    if (e.kind() == OpenAIError::Kind::error && e.code() == "invalid_api_key") hint = refusedKeyHint();
    return {line("OpenAIError", caseName(e.kind()), e.what()), hint};
  } catch (const URLError& e) {
    std::string hint;
    if (e.code() == URLError::Code::cannotConnectToHost)
      hint = "check the base address (--base-url, OPENAI_BASE_URL) and that its server runs";
    return {line("URLError", caseName(e.code()), e.what()), hint};
  } catch (const AuthorizationError& e) {
    std::string hint;
    if (e.kind() == AuthorizationError::Kind::unableToGetAPIKey) {
      hint = "set OPENAI_API_KEY, or store a key with `velmora key set`";
    }
    return {line("AuthorizationError", caseName(e.kind()), e.what()), hint};
  } catch (const SchemaError& e) {
    return {line("SchemaError", caseName(e.kind()), e.what()), {}};
  } catch (const InvalidHeaderError& e) {
    return {line("InvalidHeaderError", {}, e.what()), {}};
  } catch (const nlohmann::json::exception& e) {
    // Its message starts with its own id: "[json.exception.parse_error.101] ...".
    return {line("JSON", {}, e.what()), {}};
  } catch (const std::exception& e) {
    return {e.what(), {}};
  } catch (...) {
    return {"unknown error", {}};
  }
}

// A connection that fails while a proxy variable is set may have failed at the proxy: the hint names the
// variables (never their values, which may hold the proxy's password).
std::string proxyHint(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const URLError& e) {
    using Code = URLError::Code;
    switch (e.code()) {
      case Code::cannotConnectToHost:
      case Code::cannotFindHost:
      case Code::timedOut:
      case Code::networkConnectionLost:
      case Code::secureConnectionFailed:
      case Code::unknown: break;
      default: return {};
    }
  } catch (...) {
    return {};
  }
  std::string names;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) names.append(names.empty() ? "" : ", ").append(name);
  }
  if (names.empty()) return {};
  return "a proxy is set (" + names + "): check that it runs and lets the call through, or add the host to no_proxy";
}

}  // namespace

void reportFailure(std::ostream& err, const std::exception_ptr& error) {
  const Description description = describe(error);
  err << "velmora: " << description.text << '\n';
  if (!description.hint.empty()) err << "velmora: hint: " << description.hint << '\n';
  if (const auto hint = proxyHint(error); !hint.empty()) err << "velmora: hint: " << hint << '\n';
}

}  // namespace velmora::cli
