#include "openai/wire_format_fallback.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "transport/http_transport.hpp"
#include "velmora/openai/base_url.hpp"
#include "velmora/support/logging.hpp"

namespace velmora::detail {

namespace {

// Created when the library loads: the loop thread asks it, also while the process exits.
std::mutex mutex;
std::set<std::string> publicFormatBases;

// The base address an endpoint was made from: its text before the "/v1/" of the endpoint's path.
std::string baseAddressOf(const URL& endpoint) {
  const std::string& text = endpoint.string();
  return text.substr(0, text.rfind("/v1/"));
}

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

bool answeredInPublicFormat(const URL& endpoint) {
  std::lock_guard lock(mutex);
  return !publicFormatBases.empty() && publicFormatBases.contains(baseAddressOf(endpoint));
}

void forgetPublicFormatAnswers() {
  std::lock_guard lock(mutex);
  publicFormatBases.clear();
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
  {
    std::lock_guard lock(mutex);
    publicFormatBases.insert(baseAddressOf(request.url));
  }
  velmoraLog().debug("The server at {} refused \"exclude\": the request goes again in the public wire format, "
                     "which that base address gets from now on",
                     request.url.host());
  HTTPRequest resend = request;
  const std::string text = json.dump();
  resend.body.assign(text.begin(), text.end());
  return resend;
}

HTTPReply sendWithFormatFallback(const HTTPRequest& request, const TransferSettings& settings) {
  auto reply = sendRequest(request, settings);
  if (reply.response.statusCode != 400 || !mayBeRefusedForExclude(request)) return reply;
  const auto body = nlohmann::json::parse(reply.body.begin(), reply.body.end(), nullptr, false);
  if (const auto resend = publicFormatResend(request, reply.response.statusCode, body)) return sendRequest(*resend, settings);
  return reply;
}

}  // namespace velmora::detail
