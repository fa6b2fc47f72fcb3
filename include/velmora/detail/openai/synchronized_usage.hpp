#pragma once

namespace velmora::detail {

// The type of LLM::OpenAI::usage, which the class can only declare: Usage is defined after it
// (defined in detail/rest/responses_response.hpp).
class SynchronizedUsage;

}  // namespace velmora::detail
