// A moderation reply through the path of a plain call (see reply_fuzzing.hpp).
#include "reply_fuzzing.hpp"
#include "velmora/rest/moderation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Moderation = velmora::LLM::OpenAI::Moderation;
  static const Moderation::Request request(velmora::LLM::Authorization::apiKey("sk-fuzz"),
                                           {Moderation::Request::Input{Moderation::Request::Input::InputType::text, "some text", std::nullopt}});
  velmora::fuzzing::fuzzReply<Moderation::Response>(data, size, request);
  return 0;
}
