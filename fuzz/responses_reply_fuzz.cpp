// A Responses reply through the path of a plain call (see reply_fuzzing.hpp).
#include "reply_fuzzing.hpp"
#include "velmora/rest/responses_request.hpp"
#include "velmora/rest/responses_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::LLM::OpenAI;
  static const OpenAI::Responses::Request request = [] {
    OpenAI::Responses::Request built(velmora::LLM::Authorization::apiKey("sk-fuzz"), std::nullopt);
    built.input = OpenAI::Responses::Input::string("prompt");
    return built;
  }();
  velmora::fuzzing::fuzzReply<OpenAI::Responses::Response>(data, size, request);
  return 0;
}
