/*
 * Ignores SIGPIPE process-wide, so writing to a readerless pipe returns EPIPE.
 */
#include "platform/signals.hpp"

#include <signal.h>

namespace kavra::platform {

void ignore_broken_pipe() { (void)::signal(SIGPIPE, SIG_IGN); }

}  // namespace kavra::platform
