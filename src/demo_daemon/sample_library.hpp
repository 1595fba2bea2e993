// The sample library (library.json beside this header), built into the executable so
// that an installed demo daemon needs no data file.
#pragma once

#include <string_view>

namespace kavra::demo {

// The text of library.json; defined in a source file that the build writes.
extern const std::string_view SAMPLE_LIBRARY;

}  // namespace kavra::demo
