#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "testing/counting_provider.hpp"
#include "testing/local_server.hpp"
#include "testing/scoped_openai_settings.hpp"
#include "velmora/openai/openai.hpp"

namespace velmora::testing {

// A fixture for streams of the OpenAI facade: a value that talks to a local server through a counting
// provider, with the accounting statics cleared before the test and after everything else is gone.
class StreamingOpenAITest : public ::testing::Test {
 protected:
  const ScopedStreamAccounting accounting;  // the statics are process-wide
  LocalServer server;
  const ScopedOpenAIBaseURL baseURL{server.baseURL()};
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  LLM::OpenAI openAI{std::nullopt, provider};
};

}  // namespace velmora::testing
