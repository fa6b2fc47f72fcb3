#include "velmora/detail/openai/openai_transport.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "openai/public_format_answers.hpp"
#include "rest/error_body.hpp"
#include "rest/format_fallback.hpp"
#include "support/json_document.hpp"
#include "transport/call_policy.hpp"
#include "transport/refused_reply.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `text` holds "exclude" as a word of its own ("Unknown parameter: 'exclude'.").
bool namesExclude(std::string_view text) {
  constexpr std::string_view name = "exclude";
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const auto end = at + name.size();
    if ((at == 0 || !isWordCharacter(text[at - 1])) && (end == text.size() || !isWordCharacter(text[end]))) return true;
  }
  return false;
}

bool isStringNamingExclude(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && namesExclude(it->get_ref<const std::string&>());
}

// A refusal of the "exclude" key: OpenAI's {"error": {"param": "exclude", "message": "Unknown
// parameter: 'exclude'.", ...}}, or a compatible server's message naming it (in "error" or at the top).
bool refusesExclude(int status, const nlohmann::json& body) {
  if (status != 400 || !body.is_object()) return false;
  if (const auto error = body.find("error"); error != body.end()) {
    if (error->is_string()) return namesExclude(error->get_ref<const std::string&>());
    if (error->is_object()) {
      const auto param = error->find("param");
      if (param != error->end() && param->is_string() && *param == "exclude") return true;
      return isStringNamingExclude(*error, "message");
    }
  }
  return isStringNamingExclude(body, "message");
}

}  // namespace

bool bypassesProxy(const LLM::Authorization& authorization) {
  return authorization.kind() == LLM::Authorization::Kind::pat && LLM::OpenAI::disableOrvinRelay.load();
}

HTTPReply sendOpenAIRequest(const HTTPRequest& request, const LLM::Authorization& authorization) {
  return sendWithFormatFallback(request, transferSettings(CallPolicy::submitted, bypassesProxy(authorization), request.callSettings));
}

bool mayBeRefusedForExclude(const HTTPRequest& request) {
  if (LLM::openAIWireFormatSetting() || LLM::openAIWireFormat(request.url) != LLM::WireFormat::relay) return false;
  constexpr std::string_view key = "\"exclude\":";
  return std::search(request.body.begin(), request.body.end(), key.begin(), key.end()) != request.body.end();
}

std::optional<HTTPRequest> publicFormatResend(const HTTPRequest& request, int status, const nlohmann::json& body) {
  if (!refusesExclude(status, body) || !mayBeRefusedForExclude(request)) return std::nullopt;
  auto json = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
  if (!json.is_object() || json.erase("exclude") == 0) return std::nullopt;
  rememberPublicFormatAnswer(request.url);
  velmoraLog().debug("The server at {} refused \"exclude\": the request goes again in the public wire format, "
                     "which that base address gets from now on",
                     request.url.host());
  HTTPRequest resend = request;
  const std::string text = json.dump();
  resend.body.assign(text.begin(), text.end());
  return resend;
}

nlohmann::json checkedReply(const Bytes& data, const HTTPResponse& response, const LLM::Authorization& authorization,
                            LLM::Authorization::AuthorizationProvider& authorizationProvider) {
  // One parse serves the probe and the decoding; a body that is not JSON is parsed again, after the
  // status check, only to throw the parser's own error.
  // The room past the body's end is readable: it is the buffer's own (zeroed when the transport
  // collected the body, see bodyPadding).
  auto body = parseJSONDocument(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                data.capacity() - data.size());
  if (const auto serverError = errorObjectOf(body)) {
    auto error = serverError->error.code == "rate_limit_exceeded"
                     ? OpenAIError::rateLimitExceeded(serverError->error.message)
                     : OpenAIError::error(serverError->error.code, serverError->error.message);
    error.setRequestID(response.requestID());
    if (error.kind() == OpenAIError::Kind::rateLimitExceeded) authorizationProvider.markAuthorizationForReuse(authorization);
    throw error;
  }
  if (response.statusCode != 200) throw rejectedReply(response, body);
  if (body.is_discarded()) return nlohmann::json::parse(data.begin(), data.end());
  return body;
}

}  // namespace velmora::detail
