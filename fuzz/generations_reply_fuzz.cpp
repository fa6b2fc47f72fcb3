// An image generations reply through the path of a plain call (see reply_fuzzing.hpp).
#include "reply_fuzzing.hpp"
#include "velmora/rest/generations.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Generations = velmora::LLM::OpenAI::Generations;
  static const Generations::Request request(velmora::LLM::Authorization::apiKey("sk-fuzz"), "a lighthouse",
                                            "gpt-image-1", Generations::Request::Size::auto_(),
                                            Generations::Request::Quality::low, false);
  velmora::fuzzing::fuzzReply<Generations::Response>(data, size, request);
  return 0;
}
