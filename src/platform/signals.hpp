// The one signal setting of the process.
//
// A Windows port replaces signals-posix.cpp with nothing: a write to a closed pipe
// fails there with ERROR_NO_DATA and raises no signal.
#pragma once

namespace kavra::platform {

// A client that closed our standard output must give a write error, not end the
// process: the broken-pipe signal is ignored.
void ignore_broken_pipe();

}  // namespace kavra::platform
