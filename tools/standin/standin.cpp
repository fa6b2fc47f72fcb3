// velmora-standin: answers the OpenAI endpoints the library uses with made-up but well-formed replies,
// streamed ones as server-sent events, on 127.0.0.1 only. Usage: velmora-standin [--port N] [--port-file PATH]   (port 0 picks a free one)
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "function_calls.hpp"
#include "response_object.hpp"
#include "schema_sample.hpp"
#include "streamed_answer.hpp"

namespace {

using nlohmann::json;

// A signal handler receives nothing but the signal number, so the server it must stop is reached
// through this global. It is null until main has bound the port.
httplib::Server* runningServer = nullptr;

void stop(int) {
  if (runningServer) runningServer->stop();
}

// The 1x1 PNG that image answers carry.
constexpr const char* kTinyPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVQYV2NgAAIAAAUAAarVyFEAAAAASUVORK5CYII=";

// Shared by the responses and moderations handlers, which httplib runs on several threads, hence
// atomic. Incremented before use, so the first number given out is 1, and the numbers of one
// endpoint can have gaps.
std::atomic<int> counter{0};

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", {{"message", message}, {"code", code}, {"type", "invalid_request_error"}}}}.dump(),
                  "application/json");
}

// On failure the 401 reply is already written, so a handler just returns. rfind with position 0 is
// a starts-with test: "Bearer x" passes, while "Basic x" or a missing header does not.
bool authorized(const httplib::Request& req, httplib::Response& res) {
  const auto header = req.get_header_value("Authorization");
  if (header.rfind("Bearer ", 0) == 0 || header.rfind("PrivateToken ", 0) == 0) return true;
  sendError(res, 401, "invalid_api_key", "The stand-in wants an Authorization header.");
  return false;
}

// The user's words: the plain-string input, or the text of the first message.
std::string promptText(const json& body) {
  const auto input = body.find("input");
  if (input == body.end()) return {};
  if (input->is_string()) return input->get<std::string>();
  if (input->is_array()) {
    // A message whose content is a list of parts is passed over and the next one tried, so the
    // result is the first plain-string content, or empty when there is none.
    for (const auto& message : *input) {
      const auto content = message.find("content");
      if (content != message.end() && content->is_string()) return content->get<std::string>();
    }
  }
  return {};
}

// A short answer in Markdown, for a prompt that asks for one: what a client renders on a terminal.
constexpr const char* kMarkdownAnswer =
    "## Three lighthouses\n"
    "\n"
    "A **stand-in** answer, with *emphasis*, `code` and a table:\n"
    "\n"
    "| Lighthouse | Country | Height |\n"
    "|---|---|--:|\n"
    "| Hercules | Spain | 55 m |\n"
    "| Jeddah | Saudi Arabia | 133 m |\n"
    "| Île Vierge | France | 83 m |\n"
    "\n"
    "- the tallest: *Jeddah*\n"
    "- the oldest: *Hercules*\n"
    "\n"
    "```sh\n"
    "velmora prompt -c \"And the smallest?\"\n"
    "```\n";

// What the answer says: a sample of the JSON schema asked for, a word on the stored prompt used, a
// Markdown sample when the prompt says "Markdown", or the prompt echoed (naming the answer it follows
// on from, so that a conversation shows).
std::string answerText(const json& body) {
  // The order of the checks decides the answer: function outputs win over a JSON schema, that over
  // a stored prompt, and the user's words come last.
  if (auto answer = velmora::standin::functionOutputsAnswer(body)) return *answer;
  const auto format = body.value("/text/format"_json_pointer, json::object());
  if (format.value("type", "") == "json_schema") {
    return velmora::standin::sampleFor(format.value("schema", json::object())).dump();
  }
  if (const auto prompt = body.find("prompt"); prompt != body.end() && prompt->is_object()) {
    std::string text = "Stand-in answer for prompt " + prompt->value("id", std::string("?")) + " version " +
                       prompt->value("version", std::string("?"));
    const auto variables = prompt->find("variables");
    if (variables != prompt->end() && variables->is_object()) {
      // The separator changes after the first variable, so city "Paris" and days 3 read " with
      // city = Paris, days = 3"; without variables neither separator appears.
      const char* separator = " with ";
      for (const auto& [name, value] : variables->items()) {
        text += separator + name + " = " + (value.is_string() ? value.get<std::string>() : value.dump());
        separator = ", ";
      }
    }
    return text + ".";
  }
  const std::string prompt = promptText(body);
  // The match is case-sensitive, so "markdown" is echoed like any other prompt. The sample is
  // returned before previous_response_id is looked at and does not name the earlier answer.
  if (prompt.find("Markdown") != std::string::npos) return kMarkdownAnswer;
  std::string text = "Stand-in answer to: " + prompt;
  if (const auto previous = body.find("previous_response_id"); previous != body.end() && previous->is_string()) {
    text += " (following on from " + previous->get<std::string>() + ")";
  }
  return text;
}

// How many partial images an image generation tool of the request asks for (one when it does not
// say, as the server sends), or no value without such a tool.
std::optional<int> partialImagesAskedFor(const json& body) {
  // The first image_generation tool decides. An explicit 0 is returned as a value, which still
  // means an image answer without partial images, unlike no value, which means a text answer. A
  // count that is not an integer is treated as 1.
  for (const auto& tool : body.value("tools", json::array())) {
    if (tool.value("type", "") != "image_generation") continue;
    const auto count = tool.find("partial_images");
    return count != tool.end() && count->is_number_integer() ? count->get<int>() : 1;
  }
  return std::nullopt;
}

// A streamed answer goes out as server-sent events, each written at once after its pause; a client
// that goes away ends it.
void sendEvents(httplib::Response& res, std::vector<velmora::standin::StreamedEvent> events) {
  res.set_header("Cache-Control", "no-cache");
  // httplib calls the provider after the handler has returned, so the lambda must own the events;
  // a reference to the parameter would dangle by then. The pauses sleep on the thread serving this
  // connection.
  res.set_chunked_content_provider(
      "text/event-stream; charset=utf-8",
      [events = std::move(events)](std::size_t, httplib::DataSink& sink) {
        for (const auto& event : events) {
          if (event.pause.count() > 0) std::this_thread::sleep_for(event.pause);
          // A failed write means the connection is gone; returning false makes httplib drop the
          // response instead of sleeping through the remaining events.
          if (!sink.write(event.text.data(), event.text.size())) return false;
        }
        sink.done();
        return true;
      });
}

// Picks one of five outcomes in order: an error, function calls (streamed or whole), a streamed
// image, a streamed text, or a whole text. Function calls are tried first, so a request offering
// both function and image tools gets the calls. The image tool matters only when streaming;
// without it such a request gets text.
void responses(const httplib::Request& req, httplib::Response& res) {
  if (!authorized(req, res)) return;
  // The last argument turns exceptions off, so malformed input comes back as a discarded value, to
  // be tested before any other use of body.
  const json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return sendError(res, 400, "invalid_json", "The body is not JSON.");
  // Taken once per parsed request and passed on to every builder, so the ids within one answer
  // share the same number.
  const int n = ++counter;
  const auto calls = velmora::standin::functionCallItems(body, n);
  if (calls && body.value("stream", false)) return sendEvents(res, velmora::standin::functionCallEvents(body, n, *calls));
  if (calls) {
    res.set_content(velmora::standin::responseObject(body, n, "completed", *calls, "").dump(), "application/json");
    return;
  }
  if (body.value("stream", false)) {
    if (const auto partialImages = partialImagesAskedFor(body)) {
      // Checked before streaming starts, since the status can no longer become 400 once events are
      // on their way. 0 and 3 are accepted, 4 is refused.
      if (*partialImages < 0 || *partialImages > 3) {
        return sendError(res, 400, "integer_above_max_value", "partial_images must be between 0 and 3.");
      }
      return sendEvents(res, velmora::standin::imageAnswerEvents(body, n, *partialImages));
    }
    const bool structured = body.value("/text/format/type"_json_pointer, std::string()) == "json_schema";
    return sendEvents(res, velmora::standin::textAnswerEvents(body, n, answerText(body), structured));
  }
  // The text is needed twice: inside the message item, and as the outputText from which the usage
  // is counted.
  const std::string text = answerText(body);
  res.set_content(
      velmora::standin::responseObject(body, n, "completed", json::array({velmora::standin::messageItem(n, text)}), text)
          .dump(),
      "application/json");
}

// The request body is not read, so the prompt, size and count asked for change nothing. The usage
// adds up as a client may expect: 11 input and 272 output tokens make 283.
void generations(const httplib::Request& req, httplib::Response& res) {
  if (!authorized(req, res)) return;
  const json reply{
      {"created", 1781048029},
      {"data", json::array({{{"b64_json", kTinyPNG}}})},
      {"usage",
       {{"input_tokens", 11},
        {"input_tokens_details", {{"image_tokens", 0}, {"text_tokens", 11}}},
        {"output_tokens", 272},
        {"total_tokens", 283}}},
  };
  res.set_content(reply.dump(), "application/json");
}

void moderations(const httplib::Request& req, httplib::Response& res) {
  if (!authorized(req, res)) return;
  const json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return sendError(res, 400, "invalid_json", "The body is not JSON.");
  static const char* categories[] = {"sexual",   "sexual/minors",    "harassment",       "harassment/threatening",
                                     "hate",     "hate/threatening", "illicit",          "illicit/violent",
                                     "self-harm", "self-harm/intent", "self-harm/instructions", "violence",
                                     "violence/graphic"};
  json types = json::array();
  // Builds one entry per input item, in input order: a text followed by an image gives ["text",
  // "image"]. Any type other than "image_url" counts as text.
  for (const auto& item : body.value("input", json::array())) {
    types.push_back(item.value("type", "") == "image_url" ? "image" : "text");
  }
  json flags = json::object(), scores = json::object(), applied = json::object();
  // Filling the three objects in one loop keeps their keys identical, so a client can look up a
  // category in each of them. No flag is set, which agrees with "flagged" being false below.
  for (const char* category : categories) {
    flags[category] = false;
    scores[category] = 0.0001;
    applied[category] = types;
  }
  const json reply{{"id", "modr-standin-" + std::to_string(++counter)},
                   {"model", "omni-moderation-latest"},
                   {"results", json::array({{{"flagged", false},
                                             {"categories", flags},
                                             {"category_scores", scores},
                                             {"category_applied_input_types", applied}}})}};
  res.set_content(reply.dump(), "application/json");
}

// The models a stand-in answers as: the text models of the tool's demo and the image model.
void models(const httplib::Request& req, httplib::Response& res) {
  if (!authorized(req, res)) return;
  json data = json::array();
  // This is a listing only; the responses handler does not compare a request's model with it.
  for (const char* id : {"gpt-4.1-nano", "gpt-4.1-mini", "gpt-4.1", "gpt-5-mini", "gpt-image-1", "omni-moderation-latest"}) {
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "velmora-standin"}});
  }
  res.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The i + 1 < argc test keeps argv[++i] in range; an option given last without its value falls
    // through to the usage message and exit code 2.
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else {
      std::cerr << "usage: velmora-standin [--port N] [--port-file PATH]\n";
      return 2;
    }
  }

  httplib::Server server;
  server.Post("/v1/responses", responses);
  server.Post("/v1/images/generations", generations);
  server.Post("/v1/moderations", moderations);
  server.Get("/v1/models", models);

  // Both ways of binding end in one number: the port in use, or a value of 0 or less on failure.
  // Binding is kept apart from listening so that a port picked by the system is known, and can be
  // announced, before the server starts to serve.
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "velmora-standin: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // line below is printed. std::endl flushes that line, which lets a parent process reading a pipe
  // see it at once.
  if (!portFile.empty()) std::ofstream(portFile) << bound << "\n";
  std::cout << "velmora-standin: listening on http://127.0.0.1:" << bound << std::endl;

  // Set before the handlers are installed, so that a signal arriving right after finds the server
  // instead of null.
  runningServer = &server;
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  // Blocks until stop() is called from a signal, after which the program ends with exit code 0.
  server.listen_after_bind();
  return 0;
}
