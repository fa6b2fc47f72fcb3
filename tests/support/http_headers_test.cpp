/*
 * Writes header fields through set and add, then reads them back by name or as the whole ordered
 * list. Names match whatever their letter case; set leaves one field of a name where add can leave
 * several. A refused write throws InvalidHeaderError and leaves the stored list as it was.
 */
#include "velmora/support/http_headers.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Fields = std::vector<HTTPHeaders::Field>;

TEST(HTTPHeaders, SetReplacesEveryFieldOfTheNameInThePlaceOfTheFirst) {
  HTTPHeaders headers;
  headers.set("Authorization", "a");
  headers.set("Content-Type", "application/json");
  headers.add("X-Twice", "1");
  headers.add("x-twice", "2");
  EXPECT_EQ(headers.count("X-TWICE"), 2u);
  headers.set("content-type", "text/plain");
  // Two fields match this name, so the list shrinks from four to three: the first keeps its place
  // with the new value and the second goes.
  headers.set("X-Twice", "3");
  EXPECT_EQ(headers.fields(), (Fields{{"Authorization", "a"}, {"Content-Type", "text/plain"}, {"X-Twice", "3"}}));
  EXPECT_EQ(headers.value("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(headers.value("Missing"), std::nullopt);
}

TEST(HTTPHeaders, RefusesFieldsThatWouldBreakTheFramingAndKeepsTheRest) {
  HTTPHeaders headers;
  headers.set("Authorization", "Bearer ok");
  struct Case {
    std::string name;
    std::string value;
    InvalidHeaderError::Kind kind;
  };
  // The explicit length keeps the NUL inside the value; built from the bare literal it would end
  // at "k" and be acceptable. The last row is one byte over the limit, and the end of the test
  // stores a value of exactly the limit.
  const std::vector<Case> cases{
      {"Authorization", "Bearer k\r\nX-Injected: 1", InvalidHeaderError::Kind::invalidValue},
      {"Authorization", "k\nX", InvalidHeaderError::Kind::invalidValue},
      {"Authorization", "k\rX", InvalidHeaderError::Kind::invalidValue},
      {"Authorization", std::string("k\0X", 3), InvalidHeaderError::Kind::invalidValue},
      {"", "v", InvalidHeaderError::Kind::invalidName},
      {"Bad Name", "v", InvalidHeaderError::Kind::invalidName},
      {"Bad:Name", "v", InvalidHeaderError::Kind::invalidName},
      {"X\r\nY", "v", InvalidHeaderError::Kind::invalidName},
      {"Authorization", std::string(HTTPHeaders::maximumValueLength + 1, 'k'), InvalidHeaderError::Kind::valueTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " " + ::testing::PrintToString(c.value));
    try {
      headers.set(c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidHeaderError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // The message never repeats the value: it is usually a secret.
      EXPECT_EQ(std::string(error.what()).find("k\n"), std::string::npos);
      // The overlong value is a run of k's, so this would find even a short excerpt of it.
      EXPECT_EQ(std::string(error.what()).find("kkk"), std::string::npos);
    }
    EXPECT_THROW(headers.add(c.name, c.value), InvalidHeaderError);
  }
  // Nine rows were tried through both set and add, and none of the eighteen attempts may leave a
  // trace.
  EXPECT_EQ(headers.fields(), (Fields{{"Authorization", "Bearer ok"}}));
  // Everything else goes in verbatim: tabs, quotes, spaces at the ends, bytes above 0x7f.
  headers.set("X-Verbatim", " \t\"quoted\" \xc3\xa9 ");
  EXPECT_EQ(headers.value("X-Verbatim"), " \t\"quoted\" \xc3\xa9 ");
  headers.set("X-Longest", std::string(HTTPHeaders::maximumValueLength, 'v'));
  EXPECT_EQ(headers.value("X-Longest")->size(), HTTPHeaders::maximumValueLength);
}

}  // namespace
}  // namespace velmora
