/*
 * Produces event-stream text for tests. The event builders return JSON as a single line, sseBody
 * frames such lines as events, and the reply functions wrap the framed body for the local server.
 * Two tables, built on first use and then shared by reference, hold the accepted stream forms and
 * the malformed byte patterns.
 */
#include "testing/sse_events.hpp"

#include <chrono>

#include "velmora/openai/openai_error.hpp"

namespace velmora::testing {

std::string sseBody(const std::vector<std::string>& events) {
  std::string body;
  // The empty line is what ends an event. Each text must be free of raw line breaks, which dump()
  // ensures by escaping them inside strings; otherwise the rest would land on a line without its
  // data field.
  for (const auto& event : events) body += "data: " + event + "\n\n";
  return body;
}

Reply eventStream(const std::vector<std::string>& events) {
  return Reply(200).contentType("text/event-stream").body(sseBody(events));
}

Reply endlessEventStream(const std::vector<std::string>& events) {
  Reply reply(200);
  reply.contentType("text/event-stream").chunk(sseBody(events));
  // 500 pauses of 20 ms make the 10 s. A line that starts with a colon is a comment in an event
  // stream, so it moves bytes without completing an event.
  for (int i = 0; i < 500; ++i) reply.pause(std::chrono::milliseconds(20)).chunk(": keep-alive\n");
  return reply;
}

std::string deltaEvent(const std::string& text) {
  return nlohmann::json{{"type", "response.output_text.delta"}, {"delta", text}}.dump();
}

std::string partialImageEvent(std::int64_t index, const std::string& base64) {
  return nlohmann::json{{"type", "response.image_generation_call.partial_image"},
                        {"partial_image_index", index},
                        {"partial_image_b64", base64}}
      .dump();
}

std::string completedEvent(const std::optional<std::string>& costToken, const std::optional<nlohmann::json>& output,
                           const std::string& model) {
  nlohmann::json response = {
      {"id", "resp_1"},
      {"model", model},
      {"usage",
       {{"input_tokens", 1},
        {"input_tokens_details", {{"cached_tokens", 0}}},
        {"output_tokens", 2},
        {"output_tokens_details", {{"reasoning_tokens", 0}}},
        {"total_tokens", 3}}}};
  // A value not given leaves its key out altogether rather than writing null.
  if (costToken) response["cost_token"] = *costToken;
  if (output) response["output"] = *output;
  return nlohmann::json{{"type", "response.completed"}, {"response", response}}.dump();
}

std::string errorEvent(const std::string& code, const std::string& message) {
  // The code is written twice, as the error's type and as its code.
  return nlohmann::json{{"type", "error"}, {"error", {{"type", code}, {"code", code}, {"message", message}}}}.dump();
}

const std::vector<EventStreamForm>& eventStreamForms() {
  // Only the JSON, without a data field, so that each form below can frame it in its own way;
  // `end` is already a framed event.
  static const std::string hi = deltaEvent("Hi");
  static const std::string end = "data: " + completedEvent("ct") + "\n\n";
  // {"type":"response.output_text.delta","delta":"Hi"} over three data lines.
  static const std::string split = "data: {\"type\":\"response.output_text.delta\",\ndata:\"delta\":\ndata: \"Hi\"}\n";
  // Expected endings come from OpenAIError itself, so they follow its wording. In the mixed form,
  // "\r\n\n" is a CRLF and then an LF, and "\r\r\n" a CR and then a CRLF: each ends a line and
  // adds an empty one, which gives two deltas. `split` closes only its last data line, so its form
  // adds one more "\n" to end the event; the line feeds that join its parts fall between JSON
  // tokens, where they are plain whitespace.
  static const std::vector<EventStreamForm> forms = {
      {"one data line per event, as OpenAI writes it",
       "event: response.output_text.delta\ndata: " + hi + "\n\nevent: response.completed\n" + end, {"Hi"}, ""},
      {"data: without the space", "data:" + hi + "\n\ndata:" + completedEvent("ct") + "\n\n", {"Hi"}, ""},
      {"one event's data over several lines, joined with line feeds", split + "\n" + end, {"Hi"}, ""},
      {"a comment between the data lines of one event",
       "data: {\"type\":\"response.output_text.delta\",\n: still the same event\ndata: \"delta\":\"Hi\"}\n\n" + end,
       {"Hi"}, ""},
      {"a byte-order mark before the first line", "\xEF\xBB\xBF" "data: " + hi + "\n\n" + end, {"Hi"}, ""},
      {"CR line ends", "data: " + hi + "\r\rdata: " + completedEvent("ct") + "\r\r", {"Hi"}, ""},
      {"CRLF line ends", "data: " + hi + "\r\n\r\ndata: " + completedEvent("ct") + "\r\n\r\n", {"Hi"}, ""},
      {"mixed line ends", "data: " + hi + "\r\n\ndata:" + hi + "\r\r\n" + end, {"Hi", "Hi"}, ""},
      {"comments, ids, retries and names of other fields",
       ": hello\nid: 7\nretry: 1000\nfoo: bar\nevent: response.output_text.delta\ndata: " + hi + "\n\n: ping\n\n" + end,
       {"Hi"}, ""},
      {"blank lines without data, and a name that a blank line ends",
       "\n\nevent: error\n\ndata: " + hi + "\n\n\n" + end, {"Hi"}, ""},
      {"a data field without a colon adds an empty line", "data\ndata\n\ndata: " + hi + "\n\n" + end, {"Hi"}, ""},
      {"the last event without its blank line", "data: " + hi + "\n\ndata: " + completedEvent("ct"), {"Hi"}, ""},
      {"what follows the completed response", "data: " + hi + "\n\n" + end + "data: [DONE]\n\n" + "data: " + hi + "\n\n",
       {"Hi"}, ""},
      {"an error event with an error object and no type",
       "data: " + hi + "\n\nevent: error\ndata: {\"error\":{\"message\":\"The server had an error\",\"type\":"
       "\"server_error\",\"code\":null}}\n\n",
       {"Hi"}, OpenAIError::error("server_error", "The server had an error").what()},
      {"an error event with a code over two data lines",
       "event: error\ndata: {\"error\":{\"message\":\"Slow down\",\ndata: \"code\":\"rate_limit_exceeded\"}}\n\n", {},
       OpenAIError::error("rate_limit_exceeded", "Slow down").what()},
      {"an error event with text", "data: " + hi + "\n\nevent:error\ndata: upstream timed out\n\n", {"Hi"},
       OpenAIError::error("", "upstream timed out").what()},
  };
  return forms;
}

const std::vector<BadUTF8>& badUTF8Patterns() {
  static const std::string r = "\xEF\xBF\xBD";
  // FF and FE can start no sequence, so each is replaced by itself. E2 82 is a proper beginning of
  // a three-byte character, so both bytes share one replacement. After ED only 80 to 9F may
  // follow, so A0 does not continue it and all three bytes count singly; C0 is never a valid lead,
  // which leaves AF alone as well.
  static const std::vector<BadUTF8> patterns = {
      {"FF FE", "\xFF\xFE", r + r},
      {"a sequence cut short", "\xE2\x82", r},
      {"an encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"an overlong form", "\xC0\xAF", r + r},
  };
  return patterns;
}

std::string withBytes(std::string text, const std::string& bytes) {
  // The search resumes behind the inserted bytes, so an "@" among them is not replaced again and
  // the loop ends.
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + bytes.size())) {
    text.replace(at, 1, bytes);
  }
  return text;
}

}  // namespace velmora::testing
