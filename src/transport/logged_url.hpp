#pragma once

#include <string>

namespace velmora::detail {

// The URL as it may be logged: without user name, password, query and fragment, which can carry
// credentials.
std::string loggedURL(const std::string& url);

}  // namespace velmora::detail
