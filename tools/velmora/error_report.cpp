#include "error_report.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <velmora/auth/authorization.hpp>
#include <velmora/openai/openai_error.hpp>
#include <velmora/support/error.hpp>
#include <velmora/support/url_error.hpp>

#include "credentials.hpp"

namespace velmora::cli {

namespace {

using AuthorizationError = LLM::Authorization::AuthorizationError;

std::string line(std::string_view kind, std::string_view caseName, const char* message) {
  std::string text(kind);
  if (!caseName.empty()) text.append(".").append(caseName);
  return text.append(": ").append(message);
}

// What the reader may do about an error of the library, where there is something.
std::string hint(const Error& error) {
  if (const auto* openAIError = dynamic_cast<const OpenAIError*>(&error);
      openAIError && openAIError->kind() == OpenAIError::Kind::error && openAIError->code() == "invalid_api_key") {
    return refusedKeyHint();
  }
  if (const auto* urlError = dynamic_cast<const URLError*>(&error)) {
    if (urlError->httpStatus() == 401) return refusedKeyHint();
    if (urlError->code() == URLError::Code::cannotConnectToHost) {
      return "check the base address (--base-url, OPENAI_BASE_URL, base_url of the configuration file; `velmora "
             "config` shows which is in effect) and that its server runs";
    }
  }
  if (const auto* authorizationError = dynamic_cast<const AuthorizationError*>(&error);
      authorizationError && authorizationError->kind() == AuthorizationError::Kind::unableToGetAPIKey) {
    return "set OPENAI_API_KEY, store a key with `velmora key set`, or set key_command in the configuration file to "
           "a command that prints the key (`velmora config` shows where the file is)";
  }
  return {};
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
  } catch (const Error& e) {
    // Every error of the library names its type and case; one made from a reply, the reply's id.
    std::string text = line(e.typeName(), e.caseName(), e.what());
    if (e.requestID()) text.append(" (request id ").append(*e.requestID()).append(")");
    return {std::move(text), hint(e)};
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
