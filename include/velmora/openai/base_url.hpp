#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "velmora/support/raw_value.hpp"
#include "velmora/support/url.hpp"

namespace velmora::LLM {

// The base address of the OpenAI API, one setting for every record: the value set in code if any,
// else the environment variable OPENAI_BASE_URL (read at each call; given with or without its
// trailing "/v1", as the OpenAI SDKs write it), else "https://api.openai.com". An OPENAI_BASE_URL that
// is not an absolute URL throws std::invalid_argument rather than silently sending elsewhere.
URL openAIBaseURL();

// Sets (or, with no value, clears) the base address in code; thread-safe. Like the environment variable
// it may end in "/v1".
void setOpenAIBaseURL(std::optional<URL> baseURL);

// The base address followed by `path` ("/v1/responses", ...).
URL openAIEndpoint(std::string_view path);

// How request bodies are written, beside the base address because it depends on the server there.
// The request records, their equality and hashing are the same in both; only the body on the wire
// differs.
enum class WireFormat : std::uint8_t {
  // OpenAI's published API, which refuses a body key it does not know (400 "unknown_parameter"):
  // "exclude" is left out, and a reply without a cost token is normal (a debug line).
  public_,
  // The relay endpoint that sends a cost token with every reply and takes "exclude": bodies exactly as
  // the records give them, and a missing cost token is a soft assertion.
  relay,
};

constexpr auto rawValueTable(WireFormat) {
  using enum WireFormat;
  return makeRawValueTable<WireFormat>("LLM::WireFormat", {{public_, "public"}, {relay, "relay"}});
}
inline void to_json(nlohmann::json& json, WireFormat value) { rawValueToJSON(json, value); }
inline void from_json(const nlohmann::json& json, WireFormat& value) { rawValueFromJSON(json, value); }

// Sets the wire format in code (thread-safe). No value, the default, leaves the choice to the
// environment variable VELMORA_OPENAI_WIRE ("public" or "relay"), and without that to the automatic
// choice (see openAIWireFormat). Either way the base addresses that have answered in the public format
// so far are forgotten.
void setOpenAIWireFormat(std::optional<WireFormat> format);

// The wire format chosen by the host: the value set in code, else VELMORA_OPENAI_WIRE (read at each
// call; any other non-empty value throws std::invalid_argument, so nothing is sent). No value when the
// choice is left automatic.
std::optional<WireFormat> openAIWireFormatSetting();

// The wire format of a request to `endpoint`: openAIWireFormatSetting() when there is one, else the
// automatic choice: `public_` when the endpoint's host is api.openai.com or its base address has
// refused "exclude" in this process, `relay` for every other. A request in the relay format that the
// server refuses for its "exclude" key (status 400 naming the parameter) is sent once more in the
// public format, and its base address is remembered as answering in that format (a debug line says
// so); a format chosen by the host is never changed.
WireFormat openAIWireFormat(const URL& endpoint);

// Whether a reply from `endpoint` should carry a cost token: only with the relay format (so never from
// a base address that answered in the public format). Callers log a missing one as a soft assertion
// when it was expected, and as a debug line otherwise.
bool expectsCostToken(const URL& endpoint);

}  // namespace velmora::LLM
