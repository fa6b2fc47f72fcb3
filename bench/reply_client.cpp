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
#include <string>

#include "bench_client.hpp"
#include "calls_option.hpp"
#include "velmora/velmora.hpp"

int main(int argc, char** argv) {
  int at = 1;
  const long calls = bench::callsOption(argc, argv, at);
  const auto server = bench::serverArguments(argc, argv, at);
  const auto base = server ? bench::baseAddressCarrying(*server) : std::nullopt;
  if (!base) {
    std::fprintf(stderr, "usage: reply_client [--calls N] URL ['x-fake-NAME: VALUE'...]\n");
    return 2;
  }
  velmora::LLM::setOpenAIBaseURL(*base);
  const velmora::LLM::OpenAI openAI(std::nullopt, std::make_shared<bench::NoCredentials>());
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
