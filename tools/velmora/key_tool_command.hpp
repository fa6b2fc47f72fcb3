/*
 * Lets other sources refer to the one key command definition.
 */
#pragma once

#include "tool_command.hpp"

namespace velmora::cli {

extern const ToolCommand keyToolCommand;

}  // namespace velmora::cli
