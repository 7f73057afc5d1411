// Where a loaded library lives, in place of GetModuleFileName on the
// library's own module handle: settings files sit beside the library.
#pragma once

#include <string>

namespace platform {

// Full path of the shared object (or program) that contains `address`;
// empty when it cannot be found.
std::string module_path_of(const void* address);

}  // namespace platform
