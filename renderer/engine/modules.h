// The engine's modules in their fixed order, and what the engine does with
// the whole list at init, start, rw_term and rw_free.
#pragma once

#include <span>

#include "engine/module.h"

namespace rw {

std::span<const ModuleDescriptor* const> modules();

}  // namespace rw
