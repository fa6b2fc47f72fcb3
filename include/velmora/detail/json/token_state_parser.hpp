#pragma once

namespace velmora::detail {

// The structure stage of LLM::TokenStreamingParser (src/json/token_state_parser.hpp), which works on
// the parser's private structure stack.
class TokenStateParser;

}  // namespace velmora::detail
