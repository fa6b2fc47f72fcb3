// The token streaming parser's public stream operations over arbitrary bytes cut into arbitrary
// fragments: parseEvents into parseStateTokens, or into parseObjects<nlohmann::json>.
// Input: one byte of options (bit 0: objects rather than states; bit 1: the fragments are yielded from a
// thread of their own while the output is read; bit 2: the input ends with an error; bits 3 to 7: the
// output is dropped after that many elements, 0 reads it to its end), one byte n (n % 16 cut lengths
// follow, one byte each; none: the text is one fragment), then the text, cut into fragments of those
// lengths in turn.
//
// Besides not crashing, hanging, racing or leaking, the output must be what the synchronous stages give
// for the same fragments: the same elements in order, then the stage's error, else the input's error,
// else the end; dropped early, a prefix of them, and the input is cancelled.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/token_event_parser.hpp"
#include "json/token_object_parser.hpp"
#include "json/token_state_parser.hpp"
#include "velmora/json/token_streaming_parser.hpp"
#include "velmora/support/async_throwing_stream.hpp"

namespace {

using velmora::AsyncThrowingStream;
using velmora::LLM::TokenStreamingParser;
using velmora::detail::TokenEventParser;
using Kind = TokenStreamingParser::JSONEvent::Kind;

void check(bool condition) {
  if (!condition) std::abort();
}

struct FeedError {};

// The error a run ended with, as one comparable text; empty for none.
std::string errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const TokenStreamingParser::ParserError& failure) {
    return "ParserError " + std::to_string(static_cast<int>(failure.kind()));
  } catch (const TokenStreamingParser::StateStackError& failure) {
    return "StateStackError " + std::to_string(static_cast<int>(failure.kind())) + " " + failure.message();
  } catch (const FeedError&) {
    return "FeedError";
  }
}

template <typename T>
struct Run {
  std::vector<T> elements;
  std::string error;
};

// The synchronous stages over the fragments: `consume` takes (kind, character, elements) for each event.
template <typename T, typename Consume>
Run<T> synchronously(const std::vector<std::string>& fragments, bool failingInput, Consume consume) {
  Run<T> run;
  TokenEventParser lexer;
  const auto sink = [&](Kind kind, std::string_view character) { consume(kind, character, run.elements); };
  try {
    for (const auto& fragment : fragments) lexer.consume(fragment, sink);
    if (!failingInput) lexer.finish(sink);  // an input that fails has no end of its own
  } catch (...) {
    run.error = errorText(std::current_exception());
    return run;
  }
  if (failingInput) run.error = "FeedError";
  return run;
}

template <typename T>
void compare(AsyncThrowingStream<T> output, const Run<T>& expected, std::size_t readLimit) {
  Run<T> received;
  try {
    while (auto element = output.next()) {
      received.elements.push_back(std::move(*element));
      if (received.elements.size() == readLimit) break;
    }
  } catch (...) {
    received.error = errorText(std::current_exception());
  }
  if (readLimit != 0 && received.elements.size() == readLimit) {
    check(expected.elements.size() >= readLimit &&
          std::equal(received.elements.begin(), received.elements.end(), expected.elements.begin()));
    return;  // `output` is dropped here, which cancels the input
  }
  check(received.elements == expected.elements && received.error == expected.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool objects = data[0] & 1;
  const bool threaded = data[0] & 2;
  const bool failingInput = data[0] & 4;
  const std::size_t readLimit = data[0] >> 3;
  const std::size_t cuts = std::min<std::size_t>(data[1] % 16, size - 2);
  std::vector<std::uint8_t> lengths(data + 2, data + 2 + cuts);
  if (std::all_of(lengths.begin(), lengths.end(), [](std::uint8_t length) { return length == 0; })) lengths.clear();
  const std::string_view text(reinterpret_cast<const char*>(data + 2 + cuts), size - 2 - cuts);

  std::vector<std::string> fragments;
  if (lengths.empty()) {
    fragments.emplace_back(text);
  } else {
    for (std::size_t position = 0, next = 0; position < text.size(); ++next) {
      const std::size_t length = std::min<std::size_t>(lengths[next % lengths.size()], text.size() - position);
      fragments.emplace_back(text.substr(position, length));
      position += length;
    }
  }

  auto [input, continuation] = AsyncThrowingStream<std::string>::makeStream();
  const auto feed = [fragments, failingInput, continuation = continuation] {
    for (const auto& fragment : fragments) {
      if (!continuation.yield(fragment)) return;  // cancelled: the stage failed or the output was dropped
    }
    continuation.finish(failingInput ? std::make_exception_ptr(FeedError()) : nullptr);
  };
  std::thread feeder;
  if (!threaded) feed();  // everything buffered before the stages are chained
  auto events = TokenStreamingParser::parseEvents(std::move(input));
  if (objects) {
    auto output = TokenStreamingParser::parseObjects<nlohmann::json>(std::move(events));
    if (threaded) feeder = std::thread(feed);
    velmora::detail::TokenObjectParser parser;
    compare(std::move(output), synchronously<nlohmann::json>(fragments, failingInput,
                                                             [&](Kind kind, std::string_view character, auto& out) {
                                                               parser.consume(kind, character,
                                                                              [&](const nlohmann::json& object) {
                                                                                out.push_back(object);
                                                                              });
                                                             }),
            readLimit);
  } else {
    auto output = TokenStreamingParser::parseStateTokens(std::move(events));
    if (threaded) feeder = std::thread(feed);
    velmora::detail::TokenStateParser parser;
    compare(std::move(output),
            synchronously<TokenStreamingParser::State>(fragments, failingInput,
                                                       [&](Kind kind, std::string_view character, auto& out) {
                                                         parser.consume(kind, character,
                                                                        [&](const TokenStreamingParser::State& state) {
                                                                          out.push_back(state);
                                                                        });
                                                       }),
            readLimit);
  }
  if (feeder.joinable()) feeder.join();
  return 0;
}
