#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/local_server.hpp"

// The server-sent events of a streamed Responses answer, as the tests' local server sends them.
namespace velmora::testing {

// A body of one "data: " event per JSON text.
std::string sseBody(const std::vector<std::string>& events);
// A 200 reply with that body, sent whole.
Reply eventStream(const std::vector<std::string>& events);
// A 200 reply that sends `events`, then keeps the connection busy for about 10 s without another event.
Reply endlessEventStream(const std::vector<std::string>& events);

std::string deltaEvent(const std::string& text);
std::string partialImageEvent(std::int64_t index, const std::string& base64);
// "response.completed" with a usage of 1 + 2 = 3 tokens and the given model; "cost_token" and
// "output" only when given.
std::string completedEvent(const std::optional<std::string>& costToken,
                           const std::optional<nlohmann::json>& output = std::nullopt,
                           const std::string& model = "gpt-4.1-nano");
std::string errorEvent(const std::string& code, const std::string& message);

// The forms an event stream may take by the server-sent events standard, beyond the one "data: " line
// per event that OpenAI writes: the deltas' texts each carries, in order, and how it ends ("" for a
// completed answer, else the message of the error that ends it).
struct EventStreamForm {
  const char* name;
  std::string body;
  std::vector<std::string> text;
  std::string ending;
};
const std::vector<EventStreamForm>& eventStreamForms();

// Byte patterns that are not UTF-8, and what a UTF-8 decoder that substitutes reads them as.
struct BadUTF8 {
  const char* name;
  std::string bytes;
  std::string repaired;  // one U+FFFD per maximal bad subpart
};
const std::vector<BadUTF8>& badUTF8Patterns();

// `text` with every "@" replaced by `bytes`: raw bytes put into the JSON text of an event, where a
// JSON writer would refuse them.
std::string withBytes(std::string text, const std::string& bytes);

// Whether a stream ended with an error equal to `expected`.
template <typename Error>
bool endedWith(const std::exception_ptr& error, const Error& expected) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Error& actual) {
    return actual == expected;
  } catch (...) {
  }
  return false;
}

}  // namespace velmora::testing
