#include "velmora/support/url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace velmora {
namespace {

TEST(URL, AcceptsAbsoluteURLsAndKeepsTheirParts) {
  const URL url("https://api.openai.com/v1/responses?x=1");
  EXPECT_EQ(url.string(), "https://api.openai.com/v1/responses?x=1");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "api.openai.com");
  EXPECT_EQ(url.path(), "/v1/responses");
  EXPECT_EQ(URL("http://127.0.0.1:8080").string(), "http://127.0.0.1:8080/");
  EXPECT_EQ(URL("http://h/a"), URL("http://h/a"));
  EXPECT_EQ((std::unordered_set<URL>{URL("http://h/a"), URL("http://h/a")}.size()), 1u);
}

TEST(URL, RefusesWhatIsNotAnAbsoluteURL) {
  for (const std::string& text : std::vector<std::string>{"", "api.openai.com/v1", "/v1/responses", "https://", "file:///etc/passwd",
                                 "https://h/a b", "https://h/a\r\nX: y", std::string("https://h/a\0b", 13),
                                 "nonsense://h/"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THROW(URL{text}, std::invalid_argument);
  }
}

// libcurl decodes the percent escapes of a host and checks the result only partly: a host escaping a
// DEL came back from it as text holding the raw control character, which no parser reads back.
TEST(URL, RefusesAHostWhoseNormalFormWouldNotReadBack) {
  for (const std::string text : {"http://0%7f.1/x", "htTp:/0%7f.1/1t://l", "https://api%7F.openai.com/v1"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_THROW(URL{text}, std::invalid_argument);
  }
  // Escapes that decode to what a host may hold are kept as decoded, and the result reads back.
  const URL decoded("http://a%41b/x");
  EXPECT_EQ(decoded.string(), "http://aAb/x");
  EXPECT_EQ(URL(decoded.string()), decoded);
}

TEST(URL, AppendsAPathWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  for (const auto& c : {Case{"https://h", "/v1/x", "https://h/v1/x"}, Case{"https://h/", "/v1/x", "https://h/v1/x"},
                        Case{"https://h/base", "/v1/x", "https://h/base/v1/x"},
                        Case{"https://h/base/", "v1/x", "https://h/base/v1/x"},
                        Case{"http://127.0.0.1:9/p?q=1", "/v1", "http://127.0.0.1:9/p/v1?q=1"}}) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(URL(c.base).appendingPath(c.path).string(), c.expected);
  }
  EXPECT_THROW(URL("https://h").appendingPath("/a\nb"), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
