#pragma once

#include "velmora/support/url.hpp"

// The base addresses that have refused the relay format's "exclude" in this process (see
// detail::publicFormatResend): the automatic choice of LLM::openAIWireFormat gives them the public
// format from then on.
namespace velmora::detail {

bool answeredInPublicFormat(const URL& endpoint);
// Remembers the base address of `endpoint`: the endpoint's text before the "/v1/" of its path.
void rememberPublicFormatAnswer(const URL& endpoint);
// Forgets them all (LLM::setOpenAIWireFormat does).
void forgetPublicFormatAnswers();

}  // namespace velmora::detail
