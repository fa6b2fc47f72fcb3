#pragma once

// Umbrella header: everything a host needs.
#include "velmora/auth/authorization.hpp"
#include "velmora/auth/keychain_helper.hpp"
#include "velmora/auth/openai_api_key_authorization_provider.hpp"
#include "velmora/json/schema.hpp"
#include "velmora/openai/model.hpp"
#include "velmora/openai/openai.hpp"
#include "velmora/support/async_throwing_stream.hpp"
#include "velmora/support/base64.hpp"
#include "velmora/support/bytes.hpp"
#include "velmora/support/synchronized.hpp"
#include "velmora/support/task.hpp"
#include "velmora/support/utf8.hpp"
