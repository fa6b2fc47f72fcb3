// A streamed body, cut into chunks at arbitrary points, split into lines and decoded line by line
// with one decoder, as a stream does: every line must come out exactly as the JSON-only decoding
// (nlohmann/json for the probe and the record) of its text has it, the text's bytes that are not UTF-8
// replaced as repairedUTF8 does: the same event or the same error with the same message. That holds
// the simdjson reading of the hot path to the meaning of the line. The same chunks read as an event
// stream (EventStreamParser) must dispatch exactly the events that a plain reading of the whole body by
// the server-sent events standard's algorithm gives. The first input byte seeds the chunk lengths, the
// rest is the body.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "streaming/event_json_decoder.hpp"
#include "pieces.hpp"
#include "streaming/event_stream_parser.hpp"
#include "transport/line_splitter.hpp"
#include "velmora/openai/openai_error.hpp"
#include "velmora/streaming/streaming_event.hpp"
#include "velmora/support/utf8.hpp"

namespace {

using StreamingEvent = velmora::LLM::OpenAI::StreamingResponses::StreamingEvent;

struct Thrown {
  const std::type_info* type;
  std::string what;
  std::optional<velmora::OpenAIError> openAIError;
  bool operator==(const Thrown& other) const {
    return *type == *other.type && what == other.what && openAIError == other.openAIError;
  }
};
using Outcome = std::variant<std::optional<StreamingEvent>, Thrown>;

template <typename Decode>
Outcome outcomeOf(Decode&& decode) {
  try {
    return decode();
  } catch (const velmora::OpenAIError& error) {
    return Thrown{&typeid(error), error.what(), error};
  } catch (const nlohmann::json::exception& error) {
    return Thrown{&typeid(error), error.what(), std::nullopt};
  }
}

using Dispatched = std::vector<std::pair<std::string, std::string>>;  // name, data

// The standard's interpretation of a whole body, character by character, with the one difference the
// parser documents (the event still gathered at the end is dispatched).
Dispatched referenceEvents(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  Dispatched events;
  std::string name;
  std::string data;
  bool hasData = false;
  const auto dispatch = [&] {
    if (hasData) events.emplace_back(name, data);
    name.clear();
    data.clear();
    hasData = false;
  };
  const auto process = [&](const std::string& line) {
    if (line.empty()) return dispatch();
    if (line[0] == ':') return;
    std::string field = line;
    std::string value;
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      field = line.substr(0, colon);
      value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    if (field == "data") {
      data += value;
      data += '\n';
      hasData = true;
    } else if (field == "event") {
      name = value;
    }
  };
  std::string line;
  bool pending = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      process(line);
      line.clear();
      pending = false;
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      line += body[i];
      pending = true;
    }
  }
  if (pending) process(line);
  dispatch();
  for (auto& event : events) event.second.pop_back();  // the last line feed
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  StreamingEvent::Decoder decoder;
  velmora::detail::LineSplitter splitter;
  const auto check = [&](std::string_view line) {
    const auto decoded = outcomeOf([&] { return StreamingEvent::decodeLine(line, decoder); });
    const auto expected = outcomeOf([&]() -> std::optional<StreamingEvent> {
      if (!line.starts_with("data: ")) return std::nullopt;
      return velmora::detail::decodeEventJSON(velmora::repairedUTF8(line.substr(6)));
    });
    if (!(decoded == expected)) std::abort();
    return true;
  };
  velmora::fuzzing::forEachPiece(body, seed, 97, [&](std::string_view piece) { splitter.feed(piece, check); });
  splitter.finish(check);

  Dispatched dispatched;
  velmora::detail::EventStreamParser events;
  velmora::detail::LineSplitter eventLines;
  const auto record = [&](std::string_view name, std::string_view data) { dispatched.emplace_back(name, data); };
  const auto line = [&](std::string_view text) {
    events.line(text, record);
    return true;
  };
  velmora::fuzzing::forEachPiece(body, seed, 97, [&](std::string_view piece) { eventLines.feed(piece, line); });
  eventLines.finish(line);
  events.finish(record);
  if (dispatched != referenceEvents(body)) std::abort();
  return 0;
}
