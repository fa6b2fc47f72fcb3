/*
 * Supplies the fixed message and the case name of an error, with a general message as fallback.
 */
#include "velmora/llm/gemini_error.hpp"

namespace velmora::LLM {

const char* GeminiError::what() const noexcept {
  switch (kind_) {
    case Kind::notImplemented: return "Gemini does not implement this operation";
  }
  return "Gemini error";
}

std::string_view GeminiError::caseName() const noexcept { return rawValue(kind_); }

}  // namespace velmora::LLM
