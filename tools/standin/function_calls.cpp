/*
 * Plays the server's side of a function-calling exchange in two turns. A request offering function
 * tools gets call items with sample arguments, whole or spread over streamed events; a request
 * handing back outputs gets a sentence quoting them. handsBackOutputs tells the turns apart, so
 * for one body at most one of functionCallItems and functionOutputsAnswer returns a value.
 */
#include "function_calls.hpp"

#include <chrono>

#include "response_object.hpp"
#include "schema_sample.hpp"

namespace velmora::standin {

using nlohmann::json;

namespace {

bool handsBackOutputs(const json& body) {
  const auto input = body.find("input");
  if (input == body.end() || !input->is_array()) return false;
  for (const auto& item : *input) {
    if (item.is_object() && item.value("type", "") == "function_call_output") return true;
  }
  return false;
}

// Pieces of one to five bytes in turn, so that cuts fall inside keys, strings, escapes and numbers.
std::vector<std::string> awkwardPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Lengths run from 1 to 5 and start over, so 12 ASCII bytes come out as pieces of 1, 2, 3, 4 and
  // 2.
  for (std::size_t length = 1; start < text.size(); length = length % 5 + 1) {
    // A cut that would land before a UTF-8 continuation byte (binary 10xxxxxx) moves forward to
    // the next character, so a piece can exceed its turn's length. A split character would make
    // dump() throw when the event is serialized.
    std::size_t end = std::min(start + length, text.size());
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace

std::optional<json> functionCallItems(const json& body, int n) {
  // A follow-up turn may still offer the same tools; without this check it would be answered with
  // calls again and the exchange would not end.
  if (handsBackOutputs(body)) return std::nullopt;
  json items = json::array();
  for (const auto& tool : body.value("tools", json::array())) {
    if (!tool.is_object() || tool.value("type", "") != "function") continue;
    const std::string name = tool.value("name", std::string("function"));
    // Numbering follows the items built, not the tools listed, so a skipped tool leaves no gap:
    // the first call of request 7 is "call_standin_7_1".
    const std::string callID = "call_standin_" + std::to_string(n) + "_" + std::to_string(items.size() + 1);
    items.push_back({{"id", "fc_standin_" + std::to_string(n) + "_" + std::to_string(items.size() + 1)},
                     {"type", "function_call"},
                     {"status", "completed"},
                     {"call_id", callID},
                     {"name", name},
                     {"arguments", sampleFor(tool.value("parameters", json::object())).dump()}});
    if (body.value("parallel_tool_calls", true) == false) break;
  }
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<std::string> functionOutputsAnswer(const json& body) {
  if (!handsBackOutputs(body)) return std::nullopt;
  std::string text = "Stand-in answer from the function outputs:";
  for (const auto& item : body.at("input")) {
    if (item.value("type", "") != "function_call_output") continue;
    // A string output is quoted as it is, anything else as JSON text; an item without an output
    // shows as "null".
    const auto& output = item.value("output", json());
    text += " " + (output.is_string() ? output.get<std::string>() : output.dump());
  }
  return text;
}

std::vector<StreamedEvent> functionCallEvents(const json& body, int n, const json& items) {
  EventList events;
  addOpening(events, body, n);
  for (std::size_t index = 0; index < items.size(); ++index) {
    const json& call = items[index];
    // The opening event works on a copy, because the done and completed events below still need
    // the finished call with its full arguments.
    json added = call;
    added["status"] = "in_progress";
    added["arguments"] = "";
    const json place{{"item_id", call.at("id")}, {"output_index", index}};
    events.add("response.output_item.added", {{"output_index", index}, {"item", added}});
    for (const auto& piece : awkwardPieces(call.at("arguments").get<std::string>())) {
      json delta = place;
      delta["delta"] = piece;
      events.add("response.function_call_arguments.delta", delta, std::chrono::milliseconds(10));
    }
    json done = place;
    done["name"] = call.at("name");
    done["arguments"] = call.at("arguments");
    events.add("response.function_call_arguments.done", done);
    events.add("response.output_item.done", {{"output_index", index}, {"item", call}});
  }
  events.add("response.completed", {{"response", responseObject(body, n, "completed", items, "")}});
  return events.take();
}

}  // namespace velmora::standin
