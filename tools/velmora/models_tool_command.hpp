/*
 * Declares the constant that other sources use to reach this command.
 */
#pragma once

#include "tool_command.hpp"

namespace velmora::cli {

extern const ToolCommand modelsToolCommand;

}  // namespace velmora::cli
