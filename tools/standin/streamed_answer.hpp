#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::standin {

// One server-sent event ("event: <type>" and "data: <json>" lines, then a blank line) and how long
// to wait before sending it.
struct StreamedEvent {
  std::chrono::milliseconds pause;
  std::string text;
};

// Numbers the events of one answer as the server does (sequence_number from 0).
class EventList {
 public:
  void add(const std::string& type, nlohmann::json data, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  std::vector<StreamedEvent> take() { return std::move(events_); }

 private:
  int next_ = 0;
  std::vector<StreamedEvent> events_;
};

// response.created and response.in_progress of the answer "resp_standin_<n>" to `body`.
void addOpening(EventList& events, const nlohmann::json& body, int n);

// The events of a streamed answer `text` to `body`, shaped as the server sends them: created,
// in_progress, the message item and its content part added, the text in deltas (words for prose, three
// characters at a time for JSON, `isJSON`), output_text.done, the part and the item done, and
// completed with usage and a cost token. The deltas come a moment apart, so that streaming shows.
std::vector<StreamedEvent> textAnswerEvents(const nlohmann::json& body, int n, const std::string& text, bool isJSON);

// The events of an image drawn by the image generation tool of `body`: the tool call added,
// in_progress and generating, `partialImages` partial images of the stand-in's picture (sharper each
// time, the last one whole), the call completed, and completed with the call (quality and size as
// used, the picture as its result) and an empty message, usage and a cost token.
std::vector<StreamedEvent> imageAnswerEvents(const nlohmann::json& body, int n, int partialImages);

}  // namespace velmora::standin
