/*
 * Declares the chat command's entry, which chat_tool_command.cpp defines.
 */
#pragma once

#include "tool_command.hpp"

namespace velmora::cli {

extern const ToolCommand chatToolCommand;

}  // namespace velmora::cli
