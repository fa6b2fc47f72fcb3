/*
 * Builds the error for a refused reply; a body of an unexpected shape costs only the server's
 * message, while status and request id are still set.
 */
#include "transport/refused_reply.hpp"

namespace velmora::detail {

std::optional<std::string> errorMessageOf(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  // get<std::string>() throws on another type, so a numeric "message" must stop here.
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

URLError rejectedReply(const HTTPResponse& response, const nlohmann::json& body) {
  auto error = URLError::rejectedReply(response.statusCode, errorMessageOf(body));
  error.setRequestID(response.requestID());
  return error;
}

}  // namespace velmora::detail
