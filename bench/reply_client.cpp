// reply_client: plain (not streamed) prompts through the public API, each answered with one whole
// Responses reply, for comparing the library with other clients on the bench server (see README.md).
//
//   reply_client [--calls N] URL ['x-fake-NAME: VALUE'...]
//
// Makes N (default 1) calls of LLM::OpenAI::prompt one after the other, each answer's text kept as a
// host keeps it. The calls go through an LLM::OpenAI value, whose requests are its own: the base
// address becomes URL's scheme, host and port, and each x-fake header a query parameter of it, which
// the bench server reads alike (other headers are refused). It uses only calls the library has had
// for long, so that the same source measures older builds of it too. Prints one JSON line.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench_server_address.hpp"
#include "velmora/velmora.hpp"

namespace {

using namespace velmora;

class NoCredentials final : public LLM::Authorization::AuthorizationProvider {
 public:
  LLM::Authorization requestAuthorization() override { return LLM::Authorization::apiKey("sk-bench"); }
  void submit(const std::string&) override {}
  LLM::Authorization::Quota checkRemainingQuota() override { throw std::logic_error("not asked"); }
  void markAuthorizationForReuse(const LLM::Authorization&) noexcept override {}
};

}  // namespace

int main(int argc, char** argv) {
  long calls = 1;
  int at = 1;
  if (at + 1 < argc && std::string_view(argv[at]) == "--calls") {
    calls = std::stol(argv[at + 1]);
    at += 2;
  }
  const auto server = bench::serverArguments(argc, argv, at);
  const auto base = server ? bench::baseAddressCarrying(*server) : std::nullopt;
  if (!base) {
    std::fprintf(stderr, "usage: reply_client [--calls N] URL ['x-fake-NAME: VALUE'...]\n");
    return 2;
  }
  LLM::setOpenAIBaseURL(*base);
  const LLM::OpenAI openAI(std::nullopt, std::make_shared<NoCredentials>());
  std::size_t bytes = 0;
  try {
    for (long call = 0; call < calls; ++call) {
      const std::string answer = openAI.prompt("Tell me a long story.", "", std::nullopt);
      bytes += answer.size();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reply_client: %s\n", e.what());
    return 1;
  }
  std::printf("{\"calls\":%ld,\"bytes\":%zu}\n", calls, bytes);
}
