// The processor summary printed before sampling, and the logical processor
// count that sets the sampling batch size.
#pragma once

#include <iosfwd>
#include <string>

namespace orbisk {

// Number of logical processors (0 when it cannot be determined), after printing
// the summary to `console`. `root` is the processor topology folder.
int count_logical_processors(std::ostream& console, const std::string& root);
int count_logical_processors(std::ostream& console);

}  // namespace orbisk
