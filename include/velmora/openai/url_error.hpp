#pragma once

// URLError is the transport's error and lives in support/; this path keeps older includes compiling.
#include "velmora/support/url_error.hpp"
