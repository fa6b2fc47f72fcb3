/*
 * Feeds JSON text in pieces to a streaming parser and checks which objects of one named list it
 * hands over, and during which call. The run helper drives a parser and files each item under the
 * fragment being processed; flatten drops those call boundaries where only the content matters. A
 * table of documents with fixed results is tried whole and cut in many places, followed by tests
 * of undecodable items, excessive nesting and a throwing handler, which read the log or the
 * handler's own record. The closing fixture sends the same fragments through a reference parser,
 * so malformed and random texts need no handwritten results.
 */
#include "velmora/json/event_driven_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fragments.hpp"
#include "testing/log_capture.hpp"
#include "testing/reference_list_parser.hpp"

namespace velmora {
namespace {

using LLM::EventDrivenParser;
using nlohmann::json;
using testing::cut;
using testing::LogCapture;
using testing::ReferenceListParser;

// An item type that rejects objects without an integer "id".
struct Entry {
  std::int64_t id = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
// Reports failure only by exception: at() throws out_of_range for a missing key, and get_to()
// throws type_error for a string. The skipping test below matches both messages word for word.
void from_json(const json& j, Entry& entry) { j.at("id").get_to(entry.id); }

// The same item type decoded by a tryFromJSON alone (no from_json, which the parser does not need
// then): refuses what has no integer "id" without throwing; a "throw" key makes it throw.
struct CheckedEntry {
  std::int64_t id = 0;
  friend bool operator==(const CheckedEntry&, const CheckedEntry&) = default;
};
bool tryFromJSON(const json& j, CheckedEntry& entry) {
  // Tested before "id", so that {"throw":0} reaches the exception and is not counted as a plain
  // refusal.
  if (j.contains("throw")) throw std::runtime_error("the hook broke");
  const auto id = j.find("id");
  // The type is checked before get(), so a string such as "two" ends in a false return and not in
  // an exception.
  if (id == j.end() || !id->is_number_integer()) return false;
  entry.id = id->get<std::int64_t>();
  return true;
}
// Pins which decoding path each type takes. If CheckedEntry stopped matching the concept, or Entry
// began to, the tests would no longer compare the two paths.
static_assert(LLM::TryDecodable<CheckedEntry> && !LLM::TryDecodable<Entry> && !LLM::TryDecodable<json>);

using Fragments = std::vector<std::string>;
template <typename T>
using Deliveries = std::vector<std::vector<T>>;  // the items delivered by each call, per call

// Takes the parser as a template parameter so that the tested parser and the reference are driven
// by identical code.
template <typename T, typename Parser>
Deliveries<T> run(const std::string& listName, const Fragments& fragments) {
  Deliveries<T> deliveries;
  // The handler writes to the last inner vector, so one must exist before an item arrives.
  Parser parser(listName, [&](T item) { deliveries.back().push_back(std::move(item)); });
  for (const auto& fragment : fragments) {
    // Opened before process() and kept even when nothing is delivered, so the result has exactly
    // one entry per fragment and an index names the call.
    deliveries.emplace_back();
    parser.process(fragment);
  }
  return deliveries;
}

template <typename T>
Deliveries<T> parse(const std::string& listName, const Fragments& fragments) {
  return run<T, EventDrivenParser<T>>(listName, fragments);
}

// Joins the calls in order, which lets one expected list serve for every way of cutting a text.
template <typename T>
std::vector<T> flatten(const Deliveries<T>& deliveries) {
  std::vector<T> all;
  for (const auto& call : deliveries) all.insert(all.end(), call.begin(), call.end());
  return all;
}

// Draws lengths from 0 to maxLength, so empty fragments occur too. maxLength must be at least 1,
// or the loop would never advance. For five characters and the draws 3, 0, 3 the pieces hold 3, 0
// and 2 characters: substr() clamps the last one, while from ends at 6.
Fragments randomCuts(const std::string& text, std::mt19937& random, std::size_t maxLength) {
  Fragments fragments;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, maxLength)(random);
    fragments.push_back(text.substr(from, length));
    from += length;
  }
  return fragments;
}

struct Document {
  const char* what;
  std::string listName;
  std::string text;
  json items;  // everything delivered, in order
};

const std::vector<Document>& documents() {
  // Built once and shared by the table test and the comparison with the reference. Delivery does
  // not stop at the end of the named list: in "a later list is read on" the object under "more"
  // arrives whole, and the {"b":2} inside it is not delivered separately. The name with
  // regular-expression characters needs the ~ delimiter, because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  static const std::vector<Document> table{
      {"two items", "items", R"({"items": [{"a":1}, {"a":2}]})", json::parse(R"([{"a":1},{"a":2}])")},
      {"empty list", "items", R"({"items": [], "n": 0})", json::array()},
      {"braces and escaped quotes in strings", "items",
       R"({"items": [{"s":"}{"}, {"s":"say \"}\" now"}, {"s":"\\"}, {"s":"\\\"}"}]})",
       json::parse(R"([{"s":"}{"}, {"s":"say \"}\" now"}, {"s":"\\"}, {"s":"\\\"}"}])")},
      {"nested objects and lists, delivered as the outer object", "items",
       R"({"items": [{"a":{"b":{"c":[{"d":1}]}}, "e":[]}, {"f":[[{}]]}]})",
       json::parse(R"([{"a":{"b":{"c":[{"d":1}]}}, "e":[]}, {"f":[[{}]]}])")},
      {"objects before the opening are not delivered", "items",
       R"({"meta": {"items": 2, "x": {"y": 1}}, "items": [{"a":1}]})", json::parse(R"([{"a":1}])")},
      {"a later list is read on", "items", R"({"items": [{"a":1}], "more": {"other": [{"b":2}]}})",
       json::parse(R"([{"a":1}, {"other":[{"b":2}]}])")},
      {"a long text before the list", "items",
       [] {
         std::string text = R"({"summary": ")";
         // Adds 24 characters per round, 960 in all, with the name and braces in each. No colon
         // follows the name there, so only the real key may open the list.
         for (int i = 0; i < 40; ++i) text += R"(\"items\" and {braces}, )";
         return text + R"(", "items": [{"a":1}]})";
       }(),
       json::parse(R"([{"a":1}])")},
      {"whitespace around the colon", "items", "{\"items\" \n\t:\r\n  [ {\"a\":1} ]}", json::parse(R"([{"a":1}])")},
      {"long whitespace around the colon", "items",
       "{\"items\"" + std::string(300, ' ') + ":" + std::string(200, '\n') + "[{\"a\":1}]}", json::parse(R"([{"a":1}])")},
      {"a key ending in the name does not open the list", "items",
       R"({"myitems": [{"a":0}], "items_x": [{"a":0}], "items": [{"a":1}]})", json::parse(R"([{"a":1}])")},
      {"non-object items are passed over", "items", R"({"items": [1, "two", null, {"a":3}, [4], {"a":5}]})",
       json::parse(R"([{"a":3}, {"a":5}])")},
      {"regular-expression characters in the name are literal", "a.b(c)*",
       R"~({"aXb(c)": [{"x":0}], "a.b(c)*": [{"x":1}]})~", json::parse(R"([{"x":1}])")},
      {"a quote in the name, overlapping its own start", "i\"i", R"({"i"i"i": [{"a":1}]})",
       json::parse(R"([{"a":1}])")},
      {"a quote in the name, after a long wait for the colon", "a\"",
       "\"a\"\"" + std::string(400, ' ') + "a\"\" : [{\"a\":1}], \"a\"\"  :\n[{\"a\":2}]", json::parse(R"([{"a":2}])")},
      {"non-ASCII name and values", "éléments", R"({"éléments": [{"nom":"Zoë ☕"}]})",
       json::parse(R"([{"nom":"Zoë ☕"}])")},
      // The opening is found inside the string; the text after it holds an object that does not parse.
      {"the opening written inside a string value", "items",
       R"({"note": "\"items\": [{\"a\":0}]", "items": [{"a":1}]})", json::parse(R"([{"a":1}])")},
  };
  return table;
}

TEST(EventDrivenParser, DeliversTheItemsOfEachDocumentWholeAndCutAtEveryPosition) {
  for (const auto& document : documents()) {
    SCOPED_TRACE(document.what);
    const auto& text = document.text;
    EXPECT_EQ(json(flatten(parse<json>(document.listName, {text}))), document.items);

    Fragments bytes;
    // Single bytes also split the two- and three-byte UTF-8 characters of the non-ASCII document.
    for (const char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(json(flatten(parse<json>(document.listName, bytes))), document.items);

    // Both ends are included, so the cut positions 0 and text.size() are tried as well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      ASSERT_EQ(json(flatten(parse<json>(document.listName, cut(text, {i})))), document.items) << "cut at " << i;
    }
    // The number of pairs grows with the square of the length: 64 characters already give 65 * 66
    // / 2 = 2145 pairs, each parsed afresh.
    if (text.size() <= 64) {
      for (std::size_t i = 0, pair = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) {
          // The counter runs on across both loops, so a sampling step above 1 picks pairs spread
          // over all values of i instead of restarting at each one.
          if (pair++ % testing::cutSampling != 0) continue;
          ASSERT_EQ(json(flatten(parse<json>(document.listName, cut(text, {i, j})))), document.items)
              << "cut at " << i << " and " << j;
        }
      }
    }
  }
}

TEST(EventDrivenParser, DeliversEachItemDuringTheCallThatBringsItsClosingBrace) {
  // The third fragment brings both the bracket that opens the list and a complete item, so it
  // delivers at once. The fourth leaves {"a" open; the fifth closes that item and adds two more,
  // three deliveries in one call.
  const Fragments fragments{R"({"it)", R"(ems": )", R"([{"a":1})", R"(, {"a")", R"(:2}, {"a":3}, {"a":4}]})"};
  const auto deliveries = parse<json>("items", fragments);
  ASSERT_EQ(deliveries.size(), 5u);
  EXPECT_TRUE(deliveries[0].empty());
  EXPECT_TRUE(deliveries[1].empty());
  EXPECT_EQ(json(deliveries[2]), json::parse(R"([{"a":1}])"));
  EXPECT_TRUE(deliveries[3].empty());
  EXPECT_EQ(json(deliveries[4]), json::parse(R"([{"a":2}, {"a":3}, {"a":4}])"));
}

TEST(EventDrivenParser, SkipsAnItemThatDoesNotDecodeAndLogsIt) {
  LogCapture capture;
  // Items 2 and 3 are valid JSON that from_json rejects, while {"id":5,} is not JSON at all. Its
  // braces still balance, so {"id":6} after it must be found.
  const std::string text = R"({"items": [{"id":1}, {"id":"two"}, {"x":{}}, {"id":4}, {"id":5,}, {"id":6}]})";
  const auto deliveries = parse<Entry>("items", {text});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0], (std::vector<Entry>{{1}, {4}, {6}}));

  const auto messages = capture.messages("Velmora");
  ASSERT_EQ(messages.size(), 3u);
  const std::string prefix = "EventDrivenParser: skipped an item of the list \"items\" that does not decode: ";
  EXPECT_EQ(messages[0], prefix + "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(messages[1], prefix + "[json.exception.out_of_range.403] key 'id' not found");
  // rfind() with position 0 matches only at the start, so this compares the beginning of the
  // message and leaves the rest of the parse error's wording open.
  EXPECT_EQ(messages[2].rfind(prefix + "[json.exception.parse_error.101]", 0), 0u) << messages[2];
  EXPECT_EQ(capture.lines()[0].level, spdlog::level::err);
}

// A type with a tryFromJSON gets the items that a from_json of the same rule gives: the objects it
// refuses are skipped without an exception (and logged), one that makes it throw is skipped (and
// logged) as before.
TEST(EventDrivenParser, DecodesByTheTypesTryFromJSONWhenItHasOne) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> ids;
    // Counts only the objects for which tryFromJSON returns false, per run; one that throws or
    // does not parse is logged with other text.
    int refused;
  };
  const std::vector<Case> cases{
      {R"({"items": [{"id":1}, {"id":"two"}, {"x":{}}, {"id":4}]})", {1, 4}, 2},
      {R"({"items": [{"id":1, "more":{"id":9}}, {"n":{"id":2}}, {"id":3}]})", {1, 3}, 1},  // items whole
      {R"({"items": [{"id":1}, {"throw":0}, {"id":3}, {"id":4,}]})", {1, 3}, 0},  // a throw; not JSON
      {R"({"items": [{"a":{"b":[{"c":{}}]}}, {"id":-5}]})", {-5}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CheckedEntry> expected;
    for (const auto id : c.ids) expected.push_back({id});
    std::vector<CheckedEntry> plain;
    // Runs the same text through Entry, whose failures are exceptions, to show that both decoding
    // paths keep the same ids.
    for (const auto& entry : flatten(parse<Entry>("items", {c.text}))) plain.push_back({entry.id});
    EXPECT_EQ(plain, expected);

    // Created after the Entry run, so it captures only what the CheckedEntry parsers log.
    LogCapture capture;
    const std::string_view text = c.text;
    // One run byte by byte and one with the whole text, both under the same capture.
    for (const std::size_t length : {std::size_t{1}, text.size()}) {
      std::vector<CheckedEntry> checked;
      EventDrivenParser<CheckedEntry> parser("items", [&](CheckedEntry entry) { checked.push_back(entry); });
      for (std::size_t at = 0; at < text.size(); at += length) parser.process(text.substr(at, length));
      EXPECT_EQ(checked, expected);
    }
    const auto messages = capture.messages("Velmora");
    const std::string refusal =
        "EventDrivenParser: skipped an item of the list \"items\" that does not decode: its type's tryFromJSON refused it";
    // Doubled for the two runs: the first case refuses two items, so four lines are expected.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal), 2 * c.refused);
  }
}

// Copying a value nested this deeply would overflow the stack; such items are skipped.
TEST(EventDrivenParser, SkipsAnItemNestedTooDeeplyAndLogsIt) {
  constexpr std::size_t limit = detail::EventDrivenListScanner::maxItemNesting;
  // The object itself is the first level: nested(3, 7) gives {"id":7, "deep":[[]]}. Levels must be
  // at least 2, since with 1 no value would follow "deep".
  const auto nested = [](std::size_t levels, int id) {  // an object holding levels - 1 arrays
    return R"({"id":)" + std::to_string(id) + R"(, "deep":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  LogCapture capture;
  // Item 1 sits exactly at the limit and item 2 one level beyond it. Item 4 has its brackets
  // inside a string, where they must not count, and shows that scanning recovers after the deep
  // items.
  const std::string text = R"({"items": [)" + nested(limit, 1) + ", " + nested(limit + 1, 2) + ", " +
                           nested(200000, 3) + R"(, {"id":4, "s":"[[[[{{{{"}]})";
  std::vector<std::int64_t> ids;
  EventDrivenParser<json> parser("items", [&](json item) { ids.push_back(item.at("id").get<std::int64_t>()); });
  // Pieces of 4096 characters spread the 200000-level item over close to a hundred calls, yet it
  // must be logged just once.
  for (std::size_t i = 0; i < text.size(); i += 4096) parser.process(std::string_view(text).substr(i, 4096));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4}));
  const std::string message =
      "EventDrivenParser: skipped an item of the list \"items\" nested deeper than " + std::to_string(limit) + " levels";
  EXPECT_EQ(capture.messages("Velmora"), (std::vector<std::string>{message, message}));
}

TEST(EventDrivenParser, ItemsAfterOneWhoseHandlerThrewAreDeliveredByTheNextCall) {
  std::vector<Entry> received;
  EventDrivenParser<Entry> parser("items", [&](Entry entry) {
    if (entry.id == 2) throw std::runtime_error("host refused");
    received.push_back(entry);
  });
  // The handler's exception leaves through process() while {"id":3} and the beginning of a fourth
  // item are still unhandled in the same fragment.
  EXPECT_THROW(parser.process(R"({"items": [{"id":1}, {"id":2}, {"id":3}, {"i)"), std::runtime_error);
  EXPECT_EQ(received, (std::vector<Entry>{{1}}));
  // Completes the fourth item. The waiting item 3 comes first, and item 2 is not offered again.
  parser.process(R"(d":4}])");
  EXPECT_EQ(received, (std::vector<Entry>{{1}, {3}, {4}}));
}

// Compares the parser with the reference model call by call, also for the text's oddities: the
// opening inside a string, braces and quotes out of place, stray backslashes, undecodable items.
class AgreesWithTheReference : public ::testing::Test {
 protected:
  template <typename T>
  void expectSame(const std::string& listName, const Fragments& fragments) {
    const auto expected = run<T, ReferenceListParser<T>>(listName, fragments);
    const auto actual = parse<T>(listName, fragments);
    // Compares the nested vectors, so an item delivered one call early or late fails even if the
    // items agree. ASSERT_EQ leaves only this helper; its callers carry on.
    ASSERT_EQ(actual, expected) << "list name " << json(listName) << ", fragments " << json(fragments);
  }

  void expectSameOnCuts(const std::string& listName, const std::string& text, std::mt19937& random) {
    expectSame<json>(listName, {text});
    // A limit of 1 gives empty and one-character fragments, while 40 often puts several tokens or
    // items into one call.
    for (const std::size_t maxLength : {1u, 3u, 8u, 40u}) {
      const auto fragments = randomCuts(text, random, maxLength);
      expectSame<json>(listName, fragments);
      // Repeats the same cuts with a type that rejects many objects, so skipping is compared as
      // well as finding.
      expectSame<Entry>(listName, fragments);
    }
  }
};

TEST_F(AgreesWithTheReference, OnTheDocumentTable) {
  // The fixed seed repeats the same cuts on each run with a given standard library, while passing
  // one generator through all rounds gives every round new ones.
  std::mt19937 random(7);
  for (const auto& document : documents()) {
    SCOPED_TRACE(document.what);
    for (int round = 0; round < 4; ++round) expectSameOnCuts(document.listName, document.text, random);
  }
}

TEST_F(AgreesWithTheReference, OnDocumentsWithTheNameInStringsAndStrayStructure) {
  // Holds no expected items, because many of these texts are not valid JSON; the reference parser
  // decides what each should deliver.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"items", R"({"title": "my \"items\": [ {", "items": [{"id":1}, "}{", {"id":2}]})"},
      {"items", R"({"a": "x{", "items": ["{", {"id":1}], "b": [{"id":2}]})"},
      {"items", R"({"items": [{"id":1} {"id":2}}}, {"id":3}]})"},
      {"items", R"(\"items": [\{"id":1}, {\"id":2}, {"id":"\\"}, {"id":3}])"},
      {"items", R"("items": "items": ["items": [{"id":1}])"},
      {"items", "\"items\"\v:[{\"id\":1}], \"items\"\t:[{\"id\":2}]"},
      {"ab", R"("a"ab"ab" "ab"  : "ab": [{"id":1}])"},
      {"", R"({"": [{"id":1}]})"},
  };
  std::mt19937 random(11);
  for (const auto& [listName, text] : cases) {
    SCOPED_TRACE(text);
    for (int round = 0; round < 20; ++round) expectSameOnCuts(listName, text, random);
  }
}

// Random texts over an alphabet rich in what the scan and the opening search react to.
TEST_F(AgreesWithTheReference, OnRandomTexts) {
  // Whole openings and whole items stand beside single characters, since a list that opens and
  // holds decodable items would seldom arise from single characters alone.
  const std::vector<std::string> pieces{"{",  "}", "[",      "]",     "\"", "\\",     ":", ",", " ",
                                        "\n", "a", "\"id\":", "1",     "i",  "\"i\"", "\"items\"",
                                        "\"items\" : [", "items", "\"id\":2}", "{\"id\":3}"};
  std::mt19937 random(2024);
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    // Zero pieces are possible: the text is then empty, and randomCuts returns no fragments at
    // all.
    const int count = std::uniform_int_distribution<int>(0, 80)(random);
    for (int i = 0; i < count; ++i) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    // Every third round looks for the short name, whose opening has no ready-made piece and must
    // come together from several.
    const std::string listName = round % 3 == 0 ? "i" : "items";
    SCOPED_TRACE(text);
    expectSameOnCuts(listName, text, random);
    // A failed assertion in the helpers does not end this test by itself; without the check, up to
    // 1000 rounds could repeat the failure.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velmora
