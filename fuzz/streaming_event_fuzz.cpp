// A streamed body, cut into chunks at arbitrary points, split into lines and decoded line by line
// with one decoder, as a stream does: every line must come out exactly as the JSON-only decoding
// (nlohmann/json for the probe and the record) of its text has it, the text's bytes that are not UTF-8
// replaced as repairedUTF8 does: the same event or the same error with the same message. That holds the simdjson reading of the hot path to the meaning of the line. The first
// input byte seeds the chunk lengths, the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>

#include <nlohmann/json.hpp>

#include "streaming/event_json_decoder.hpp"
#include "pieces.hpp"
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
  return 0;
}
