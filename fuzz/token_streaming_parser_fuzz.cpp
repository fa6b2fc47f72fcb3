// All three stages of the token streaming parser over arbitrary bytes cut into arbitrary fragments.
// Input: one byte n (n % 16 cut lengths follow, one byte each; none: the text is one fragment), then the
// text, cut into fragments of those lengths in turn (a length of 0 gives an empty fragment; lengths
// that are all 0 count as none).
//
// Besides not crashing, hanging or leaking, the stages must agree with each other:
// - fragments cut only between two ASCII characters (never inside CR LF) lex exactly like the whole;
// - the structure stage gives the same states and error whether the lexer delivers characters one by
//   one or string runs;
// - the decoding stage yields, in order, exactly the decodable JSON of the objects the structure stage
//   emits (JSONItem::decoded) that nest no deeper than the limit, and ends with the structure stage's
//   error;
// - for a text that nlohmann/json reads as one document, the decoding stage yields its objects as the
//   reference model says (tests/testing/reference_token_parser.hpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_item_converter.hpp"
#include "json/token_object_parser.hpp"
#include "json/token_state_parser.hpp"
#include "testing/reference_token_parser.hpp"

namespace {

using velmora::LLM::TokenStreamingParser;
using velmora::detail::TokenEventParser;
using Kind = TokenStreamingParser::JSONEvent::Kind;

void check(bool condition) {
  if (!condition) std::abort();
}

// The error a stage ended with, as one comparable text.
std::string errorText() {
  try {
    throw;
  } catch (const TokenStreamingParser::ParserError& error) {
    return "ParserError " + std::to_string(static_cast<int>(error.kind()));
  } catch (const TokenStreamingParser::StateStackError& error) {
    return "StateStackError " + std::to_string(static_cast<int>(error.kind())) + " " + error.message();
  }
}

std::vector<TokenStreamingParser::JSONEvent> lex(const std::vector<std::string_view>& fragments) {
  TokenEventParser lexer;
  std::vector<TokenStreamingParser::JSONEvent> events;
  const auto sink = [&](Kind kind, std::string_view character) {
    events.push_back(TokenEventParser::event(kind, character));
  };
  for (const auto fragment : fragments) lexer.consume(fragment, sink);
  lexer.finish(sink);
  return events;
}

struct Structure {
  std::vector<TokenStreamingParser::State> states;
  std::string error;
};

Structure structure(const std::vector<std::string_view>& fragments, TokenEventParser::Delivery delivery) {
  Structure out;
  TokenEventParser lexer(delivery);
  velmora::detail::TokenStateParser parser;
  const auto sink = [&](Kind kind, std::string_view character) {
    parser.consume(kind, character, [&](const TokenStreamingParser::State& state) { out.states.push_back(state); });
  };
  try {
    for (const auto fragment : fragments) lexer.consume(fragment, sink);
    lexer.finish(sink);
  } catch (...) {
    out.error = errorText();
  }
  return out;
}

// The levels of objects and arrays in an item (0 for a scalar), without recursion.
std::size_t nesting(const TokenStreamingParser::JSONItem& root) {
  using JSONItem = TokenStreamingParser::JSONItem;
  std::size_t deepest = 0;
  std::vector<std::pair<const JSONItem*, std::size_t>> work{{&root, 1}};
  while (!work.empty()) {
    const auto [item, depth] = work.back();
    work.pop_back();
    if (item->kind() == JSONItem::Kind::array) {
      deepest = std::max(deepest, depth);
      for (const auto& element : item->array()) work.emplace_back(&element, depth + 1);
    } else if (item->kind() == JSONItem::Kind::object) {
      deepest = std::max(deepest, depth);
      for (const auto& member : item->object()) work.emplace_back(&member.second, depth + 1);
    }
  }
  return deepest;
}

bool isASCIICut(std::string_view text, std::size_t position) {
  if (position == 0 || position >= text.size()) return true;
  const auto before = static_cast<unsigned char>(text[position - 1]);
  const auto after = static_cast<unsigned char>(text[position]);
  return before < 0x80 && after < 0x80 && !(before == '\r' && after == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
  std::vector<std::uint8_t> lengths(data + 1, data + 1 + cuts);
  if (std::all_of(lengths.begin(), lengths.end(), [](std::uint8_t length) { return length == 0; })) lengths.clear();
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);

  std::vector<std::string_view> fragments;
  bool asciiCuts = true;
  if (lengths.empty()) {
    fragments.push_back(text);
  } else {
    for (std::size_t position = 0, next = 0; position < text.size(); ++next) {
      const std::size_t length = std::min<std::size_t>(lengths[next % lengths.size()], text.size() - position);
      fragments.push_back(text.substr(position, length));
      position += length;
      asciiCuts = asciiCuts && isASCIICut(text, position);
    }
  }

  if (asciiCuts) check(lex(fragments) == lex({text}));

  const auto byCharacter = structure(fragments, TokenEventParser::Delivery::characters);
  const auto byRun = structure(fragments, TokenEventParser::Delivery::stringRuns);
  check(byCharacter.states == byRun.states && byCharacter.error == byRun.error);

  std::vector<nlohmann::json> expected;
  for (const auto& state : byCharacter.states) {
    if (state.kind() != TokenStreamingParser::State::Kind::value ||
        state.value().kind() != TokenStreamingParser::JSONItem::Kind::object ||
        nesting(state.value()) > velmora::detail::TokenItemConverter::maxObjectNesting) {
      continue;
    }
    try {
      expected.push_back(state.value().decoded<nlohmann::json>());
    } catch (const TokenStreamingParser::ParserError&) {
      // not UTF-8: the decoding stage skips it too
    }
  }
  std::vector<nlohmann::json> decoded;
  std::string error;
  TokenEventParser lexer(TokenEventParser::Delivery::stringRuns);
  velmora::detail::TokenObjectParser objects;
  const velmora::detail::TokenObjectParser::ObjectSink onObject = [&](const nlohmann::json& object) {
    decoded.push_back(object);
  };
  const auto sink = [&](Kind kind, std::string_view character) { objects.consume(kind, character, onObject); };
  try {
    for (const auto fragment : fragments) lexer.consume(fragment, sink);
    lexer.finish(sink);
  } catch (...) {
    error = errorText();
  }
  check(decoded == expected && error == byCharacter.error);

  if (const auto reference = velmora::testing::ReferenceTokenObjects::of(text)) {
    const auto unexpectedNil = static_cast<int>(TokenStreamingParser::StateStackError::Kind::unexpectedNil);
    check(decoded == reference->objects);
    check(error == (reference->emptyKey ? "StateStackError " + std::to_string(unexpectedNil) + " " : ""));
  }
  return 0;
}
