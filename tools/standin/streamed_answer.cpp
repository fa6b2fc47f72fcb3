/*
 * Builds the full event list of a streamed answer in memory: the opening events, the item's
 * progress, then response.completed with the finished response. The text and image builders each
 * fill a local EventList, whose add numbers and formats an event, and hand back its contents with
 * take. Order matters, because numbers follow the calls to add and addOpening has to come first to
 * get 0 and 1. Nothing here sleeps or sends; each event only carries the pause meant to precede
 * it.
 */
#include "streamed_answer.hpp"

#include <utility>

#include "picture.hpp"
#include "response_object.hpp"

namespace velmora::standin {

using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Takes `base` by value, so a shared object such as `place` stays unchanged; where both have a
// key, the one from `extra` wins.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

// Words with the space before them, as models' deltas come; JSON text in pieces of a few characters.
std::vector<std::string> pieces(const std::string& text, bool isJSON) {
  std::vector<std::string> result;
  constexpr std::size_t jsonPiece = 3;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start + jsonPiece;
    if (!isJSON) {
      // The search for the end of a word starts at its first non-space, so leading spaces stay
      // with it: "Hi the sun" gives "Hi", " the", " sun". When only spaces are left both searches
      // find nothing and the rest becomes the last piece.
      end = text.find(' ', text.find_first_not_of(' ', start));
      if (end == std::string::npos) end = text.size();
    }
    // The JSON branch may step past the end; "abcd" gives "abc" and then "d". In JSON the limit is
    // three bytes, stretched to finish a character: a quote, "a" and a three-byte "€" make one
    // piece of five bytes.
    end = std::min(end, text.size());
    // A piece never splits a UTF-8 sequence.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    result.push_back(text.substr(start, end - start));
    start = end;
  }
  return result;
}

}  // namespace

void EventList::add(const std::string& type, json data, milliseconds pause) {
  json event{{"type", type}, {"sequence_number", next_++}};
  // Keys in `data` replace those set above, so callers leave out "type" and "sequence_number".
  event.update(std::move(data));
  // dump() without an indent writes one line and escapes line breaks inside strings, so the event
  // needs just one data line. It throws on invalid UTF-8, which a split character would cause.
  events_.push_back({pause, "event: " + type + "\ndata: " + event.dump() + "\n\n"});
}

void addOpening(EventList& events, const json& body, int n) {
  events.add("response.created", {{"response", responseObject(body, n, "in_progress", json::array(), {})}});
  events.add("response.in_progress", {{"response", responseObject(body, n, "in_progress", json::array(), {})}});
}

std::vector<StreamedEvent> textAnswerEvents(const json& body, int n, const std::string& text, bool isJSON) {
  const std::string itemID = "msg_standin_" + std::to_string(n);
  const json emptyPart{{"type", "output_text"}, {"annotations", json::array()}, {"logprobs", json::array()}, {"text", ""}};
  json part = emptyPart;
  part["text"] = text;
  json inProgress = messageItem(n, "");
  inProgress["status"] = "in_progress";
  inProgress["content"] = json::array();
  const json place{{"item_id", itemID}, {"output_index", 0}, {"content_index", 0}};

  EventList events;
  addOpening(events, body, n);
  events.add("response.output_item.added", {{"output_index", 0}, {"item", inProgress}});
  events.add("response.content_part.added", with(place, {{"part", emptyPart}}));
  const milliseconds pause(isJSON ? 15 : 60);
  // Empty text yields no pieces, so the done events then follow the added ones without a delta.
  for (const auto& piece : pieces(text, isJSON)) {
    events.add("response.output_text.delta", with(place, {{"delta", piece}, {"logprobs", json::array()}}), pause);
  }
  events.add("response.output_text.done", with(place, {{"text", text}, {"logprobs", json::array()}}));
  events.add("response.content_part.done", with(place, {{"part", part}}));
  events.add("response.output_item.done", {{"output_index", 0}, {"item", messageItem(n, text)}});
  events.add("response.completed",
             {{"response", responseObject(body, n, "completed", json::array({messageItem(n, text)}), text)}});
  return events.take();
}

std::vector<StreamedEvent> imageAnswerEvents(const json& body, int n, int partialImages) {
  // Stays an empty object when no tool matches, so the lookups below fall back to their defaults;
  // with several matches the last one counts.
  json tool = json::object();
  for (const auto& candidate : body.value("tools", json::array())) {
    if (candidate.value("type", "") == "image_generation") tool = candidate;
  }
  // An absent setting and "auto" both become a concrete value, here and in the next two: no size
  // gives "1024x1024", while "1536x1024" is kept.
  const std::string quality = tool.value("quality", "auto") == "auto" ? "medium" : tool.value("quality", "");
  const std::string size = tool.value("size", "auto") == "auto" ? "1024x1024" : tool.value("size", "");
  const std::string background = tool.value("background", "auto") == "auto" ? "opaque" : tool.value("background", "");
  const std::string itemID = "ig_standin_" + std::to_string(n);
  const json place{{"output_index", 0}, {"item_id", itemID}};
  const json used{{"background", background}, {"output_format", "png"}, {"quality", quality}, {"size", size}};

  EventList events;
  addOpening(events, body, n);
  events.add("response.output_item.added",
             {{"output_index", 0}, {"item", {{"id", itemID}, {"type", "image_generation_call"}, {"status", "in_progress"}}}});
  events.add("response.image_generation_call.in_progress", place);
  events.add("response.image_generation_call.generating", place, milliseconds(200));
  // With three partial images the pauses of the whole answer add up to 200 + 3 * 400 + 200 = 1600
  // ms; with zero the loop is skipped.
  for (int i = 0; i < partialImages; ++i) {
    events.add("response.image_generation_call.partial_image",
               with(with(place, used), {{"partial_image_index", i},
                                        {"partial_image_b64", base64(picturePNG(i + 1, partialImages))}}),
               milliseconds(400));
  }
  events.add("response.image_generation_call.completed", place, milliseconds(200));
  json call{{"id", itemID},
            {"type", "image_generation_call"},
            {"status", "completed"},
            {"result", base64(picturePNG(1, 1))},
            {"revised_prompt", "A lighthouse at dusk on a rock by a calm sea"}};
  call.update(used);
  events.add("response.output_item.done", {{"output_index", 0}, {"item", call}});
  // The empty message gets no events of its own and appears only in the final output, after the
  // call.
  json message = messageItem(n, "");
  message["id"] = "msg_standin_image_" + std::to_string(n);
  events.add("response.completed",
             {{"response", responseObject(body, n, "completed", json::array({call, message}), "")}});
  return events.take();
}

}  // namespace velmora::standin
