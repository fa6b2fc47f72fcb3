/*
 * Fetches the model list with one authorized request and decodes the entries under "data" of the
 * reply through the from_json functions below.
 */
#include "velmora/rest/models.hpp"

#include <nlohmann/json.hpp>

#include "json/json_int64.hpp"
#include "rest/status_checked_call.hpp"
#include "support/json_optional.hpp"
#include "velmora/openai/base_url.hpp"

namespace velmora::LLM {

OpenAI::Models::Response OpenAI::Models::list(Authorization::AuthorizationProvider& authorizationProvider) {
  const auto authorization = authorizationProvider.requestAuthorization();
  HTTPRequest http(openAIEndpoint("/v1/models"));
  authorization.applyHeaders(http);
  const Bytes body = detail::sendExpectingOK(http, authorization);
  // Throws a parse error when the body is not JSON, and out_of_range when "data" or an entry's
  // "id" is missing.
  return nlohmann::json::parse(body.begin(), body.end()).get<Response>();
}

void from_json(const nlohmann::json& json, OpenAI::Models::Response& response) {
  json.at("data").get_to(response.data);
}

void from_json(const nlohmann::json& json, OpenAI::Models::Response::Entry& entry) {
  json.at("id").get_to(entry.id);
  // A missing and a null "created" both become no value; anything else goes through int64Value.
  const auto created = json.find("created");
  entry.created = created == json.end() || created->is_null() ? std::nullopt
                                                              : std::optional(detail::int64Value(*created));
  detail::getOptional(json, "owned_by", entry.owned_by);
}

}  // namespace velmora::LLM
