#pragma once

#include <memory>

#include <velmora/auth/authorization.hpp>

namespace velmora::cli {

// The library's environment provider: the key of OPENAI_API_KEY when that is set, else the key stored in
// the Secret Service (which `velmora key set` fills). A variable that cannot be used is a UsageError
// here, before any call.
std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider();

}  // namespace velmora::cli
