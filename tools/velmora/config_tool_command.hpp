/*
 * Declares the config command's entry, which config_tool_command.cpp defines.
 */
#pragma once

#include "tool_command.hpp"

namespace velmora::cli {

extern const ToolCommand configToolCommand;

}  // namespace velmora::cli
