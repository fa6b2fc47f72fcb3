// velmora-standin: answers the OpenAI endpoints the library uses with made-up but well-formed replies,
// on 127.0.0.1 only. Usage: velmora-standin [--port N] [--port-file PATH]   (port 0 picks a free one)
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "schema_sample.hpp"

namespace {

using nlohmann::json;

httplib::Server* runningServer = nullptr;

void stop(int) {
  if (runningServer) runningServer->stop();
}

// The 1x1 PNG that image answers carry.
constexpr const char* kTinyPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVQYV2NgAAIAAAUAAarVyFEAAAAASUVORK5CYII=";

std::atomic<int> counter{0};

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", {{"message", message}, {"code", code}, {"type", "invalid_request_error"}}}}.dump(),
                  "application/json");
}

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
    for (const auto& message : *input) {
      const auto content = message.find("content");
      if (content != message.end() && content->is_string()) return content->get<std::string>();
    }
  }
  return {};
}

std::string answerText(const json& body) {
  const auto format = body.value("/text/format"_json_pointer, json::object());
  if (format.value("type", "") == "json_schema") {
    return velmora::standin::sampleFor(format.value("schema", json::object())).dump();
  }
  if (const auto prompt = body.find("prompt"); prompt != body.end() && prompt->is_object()) {
    return "Stand-in answer for prompt " + prompt->value("id", std::string("?")) + ".";
  }
  return "Stand-in answer to: " + promptText(body);
}

void responses(const httplib::Request& req, httplib::Response& res) {
  if (!authorized(req, res)) return;
  const json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return sendError(res, 400, "invalid_json", "The body is not JSON.");
  const int n = ++counter;
  const std::string text = answerText(body);
  const json reply{
      {"id", "resp_standin_" + std::to_string(n)},
      {"object", "response"},
      {"status", "completed"},
      {"model", body.value("model", std::string("gpt-4.1-nano"))},
      {"output",
       json::array({{{"id", "msg_standin_" + std::to_string(n)},
                     {"type", "message"},
                     {"status", "completed"},
                     {"role", "assistant"},
                     {"content", json::array({{{"type", "output_text"}, {"annotations", json::array()}, {"text", text}}})}}})},
      {"usage",
       {{"input_tokens", 12},
        {"input_tokens_details", {{"cached_tokens", 0}}},
        {"output_tokens", static_cast<int>(text.size() / 4 + 1)},
        {"output_tokens_details", {{"reasoning_tokens", 0}}},
        {"total_tokens", static_cast<int>(12 + text.size() / 4 + 1)}}},
      {"cost_token", "standin-cost-" + std::to_string(n)},
  };
  res.set_content(reply.dump(), "application/json");
}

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
  for (const auto& item : body.value("input", json::array())) {
    types.push_back(item.value("type", "") == "image_url" ? "image" : "text");
  }
  json flags = json::object(), scores = json::object(), applied = json::object();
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

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "velmora-standin: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (!portFile.empty()) std::ofstream(portFile) << bound << "\n";
  std::cout << "velmora-standin: listening on http://127.0.0.1:" << bound << std::endl;

  runningServer = &server;
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  server.listen_after_bind();
  return 0;
}
