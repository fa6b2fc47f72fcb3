#include "streaming/event_stream_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "streaming/event_data_decoder.hpp"
#include "streaming/event_line_scanner.hpp"
#include "testing/reference_files.hpp"
#include "testing/sse_events.hpp"
#include "transport/line_splitter.hpp"

namespace velmora::detail {
namespace {

using StreamingEvent = LLM::OpenAI::StreamingResponses::StreamingEvent;

// What a reader makes of a body that arrives in the given pieces: the body cut into lines, the lines
// read into events, each event decoded, up to the completed response or the first error.
struct Read {
  std::vector<std::string> text;
  bool completed = false;
  std::string error;
};

Read readBody(const std::vector<std::string_view>& pieces) {
  Read read;
  LineSplitter splitter;
  EventStreamParser events(EventLineScanner::kPadding);
  EventLineScanner scanner;
  const auto dispatch = [&](std::string_view name, std::string& data) {
    if (read.completed || !read.error.empty()) return;
    EXPECT_GE(data.capacity(), data.size() + EventLineScanner::kPadding);  // read in place, no copy
    const std::string text = data;
    try {
      const auto event = decodeEvent(name, data, scanner);
      EXPECT_EQ(data, text);
      if (!event) return;
      if (event->kind() == StreamingEvent::Kind::delta) read.text.push_back(event->delta().delta);
      if (event->kind() == StreamingEvent::Kind::completed) read.completed = true;
    } catch (const std::exception& error) {
      read.error = error.what();
    }
  };
  const auto line = [&](std::string_view text) {
    events.line(text, dispatch);
    return true;
  };
  for (const auto piece : pieces) splitter.feed(piece, line);
  splitter.finish(line);
  events.finish(dispatch);
  return read;
}

// Each form of the standard, whole and cut in two at every byte: the same text and the same end.
TEST(EventStreamParser, ReadsEveryFormOfTheStandardWhereverTheBodyIsCut) {
  for (const auto& form : testing::eventStreamForms()) {
    SCOPED_TRACE(form.name);
    const std::string_view body = form.body;
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
      const auto read = readBody({body.substr(0, cut), body.substr(cut)});
      ASSERT_EQ(read.text, form.text) << "cut at " << cut;
      ASSERT_EQ(read.error, form.ending) << "cut at " << cut;
      ASSERT_EQ(read.completed, form.ending.empty()) << "cut at " << cut;
    }
  }
}

// Long data (an image, a long answer's completed response) is read where the parser gathered it, and
// short and long events follow one another with the same parser and scanner.
TEST(EventStreamParser, LongAndShortEventsInTurn) {
  const std::string longText(200000, 'x');
  const std::string body = "data: {\"type\":\"response.output_text.delta\",\ndata: \"delta\":\"" + longText +
                           "\"}\n\ndata: " + testing::deltaEvent("short") + "\n\n";
  std::string everything;
  for (int round = 0; round < 3; ++round) everything += body;
  const auto read = readBody({everything});
  ASSERT_EQ(read.text.size(), 6u);
  for (std::size_t i = 0; i < read.text.size(); ++i) EXPECT_EQ(read.text[i], i % 2 == 0 ? longText : "short");
}

// The recorded OpenAI streams give exactly the events, and the error, that decodeLine gives line by line
// (the one "data: " line per event that their reading was first written for).
TEST(EventStreamParser, RecordedStreamsDecodeAsTheyDoLineByLine) {
  struct Decoded {
    std::vector<StreamingEvent> events;
    std::string error;
  };
  const auto byEvents = [](std::string_view body) {
    Decoded decoded;
    LineSplitter splitter;
    EventStreamParser events(EventLineScanner::kPadding);
    EventLineScanner scanner;
    const auto dispatch = [&](std::string_view name, std::string& data) {
      if (auto event = decodeEvent(name, data, scanner)) decoded.events.push_back(std::move(*event));
    };
    const auto line = [&](std::string_view text) {
      events.line(text, dispatch);
      return true;
    };
    try {
      for (std::size_t at = 0; at < body.size(); at += 97) splitter.feed(body.substr(at, 97), line);
      splitter.finish(line);
      events.finish(dispatch);
    } catch (const std::exception& error) {
      decoded.error = error.what();
    }
    return decoded;
  };
  const auto byLines = [](std::string_view body) {
    Decoded decoded;
    LineSplitter splitter;
    StreamingEvent::Decoder decoder;
    const auto line = [&](std::string_view text) {
      if (auto event = StreamingEvent::decodeLine(text, decoder)) decoded.events.push_back(std::move(*event));
      return true;
    };
    try {
      splitter.feed(body, line);
      splitter.finish(line);
    } catch (const std::exception& error) {
      decoded.error = error.what();
    }
    return decoded;
  };
  for (const std::string file :
       {"stream-text-gpt-4o-mini.sse", "stream-reasoning-mcp-gpt-5.sse", "stream-web-search-gpt-4o-mini.sse",
        "stream-background-queued-gpt-4.1-mini.sse", "error-events/observed-error-nested.sse",
        "error-events/doc-example-error-flat.sse", "error-events/doc-example-response-failed.sse",
        "error-events/doc-example-response-incomplete.sse"}) {
    SCOPED_TRACE(file);
    const std::string body = testing::readReferenceFile("recorded-streams/" + file);
    const auto expected = byLines(body);
    const auto actual = byEvents(body);
    EXPECT_FALSE(expected.events.empty() && expected.error.empty());
    EXPECT_EQ(actual.events, expected.events);
    EXPECT_EQ(actual.error, expected.error);
  }
}

TEST(EventStreamParser, DispatchesTheNameAndTheJoinedDataOfEachEvent) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> events;  // name, data
  };
  const std::vector<Case> cases = {
      {"one line", {"data: x", ""}, {{"", "x"}}},
      {"only the first space goes", {"data:  x ", ""}, {{"", " x "}}},
      {"lines joined with line feeds", {"data: a", "data:", "data: b", ""}, {{"", "a\n\nb"}}},
      {"the last name counts", {"event: a", "event: b", "data: x", ""}, {{"b", "x"}}},
      {"a name without data is dropped", {"event: a", "", "data: x", ""}, {{"", "x"}}},
      {"a colon in the value stays", {"data: a: b", ""}, {{"", "a: b"}}},
      {"a field name is matched exactly", {"Data: x", "data : y", "data: z", ""}, {{"", "z"}}},
      {"a byte-order mark only before the first line", {"\xEF\xBB\xBF" "data: a", "", "\xEF\xBB\xBF" "data: b", ""},
       {{"", "a"}}},
      {"the gathered event comes at the end", {"data: a"}, {{"", "a"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EventStreamParser parser;
    std::vector<std::pair<std::string, std::string>> events;
    const auto dispatch = [&](std::string_view name, std::string_view data) { events.emplace_back(name, data); };
    for (const auto& line : test.lines) parser.line(line, dispatch);
    parser.finish(dispatch);
    EXPECT_EQ(events, test.events);
  }
}

}  // namespace
}  // namespace velmora::detail
