/*
 * Declares the stream command's table entry; extern gives the const object external linkage.
 */
#pragma once

#include "tool_command.hpp"

namespace velmora::cli {

extern const ToolCommand streamToolCommand;

}  // namespace velmora::cli
