#pragma once

#include <memory>
#include <string>

#include <velmora/auth/authorization.hpp>

#include "tool_command.hpp"

// Where the tool's API key comes from, in this order: OPENAI_API_KEY; else what the configuration
// file's key_command prints (as password managers do: `pass show openai`); else the key stored in the
// Secret Service (which `velmora key set` fills). The environment wins over the file, as for every
// setting, and a command the user configured wins over the keyring, which is there whether or not
// it is meant. OPENAI_ORG_ID and OPENAI_PROJECT_ID apply to every key.
namespace velmora::cli {

// The provider of that key. A variable that cannot be used, or a key_command that fails, prints
// nothing, or prints more than one line, is a UsageError here, before any call; the command's output
// is never shown. key_command runs once, through /bin/sh -c as the user wrote it, with an empty
// standard input (the tool's own may hold the prompt) and the tool's standard error.
std::shared_ptr<LLM::Authorization::AuthorizationProvider> makeAuthorizationProvider(const GlobalOptions& global);

// Where the key would come from, without reading it: "OPENAI_API_KEY", "key_command (FILE:LINE)" or
// "the Secret Service".
std::string keySource(const GlobalOptions& global);

// Where the key of the last makeAuthorizationProvider comes from, for the hint after the server
// refused it.
std::string refusedKeyHint();

}  // namespace velmora::cli
