#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// A reply that refuses a call, and the message a client can read from it.
struct ErrorReply {
  const char* what;
  int status;
  std::string body;
  std::optional<std::string> code;     // the "code" string of the body's "error" object
  std::optional<std::string> message;  // its "message" string
};

// Refusals in the shape OpenAI's API sends them (a wrong key, a spent quota, a safety block, a server
// error whose "code" is null), and bodies that carry no message (empty, not JSON, a flat error).
const std::vector<ErrorReply>& errorReplies();

}  // namespace velmora::testing
