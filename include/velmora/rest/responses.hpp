#pragma once

#include "velmora/openai/openai.hpp"

namespace velmora::LLM {

// The Responses endpoint: the scope of its records. Each nested type is defined in its own header.
struct OpenAI::Responses {
  struct Request;    // rest/responses_request.hpp
  class Input;       // rest/responses_request.hpp
  struct Text;       // rest/responses_request.hpp
  struct Response;   // rest/responses_response.hpp
  struct HTTPError;  // rest/http_error.hpp
};

}  // namespace velmora::LLM
