// The health of a workspace: indexing counts and coverage, and the issues that need
// attention (offline sources, failed or pending indexing, failed tasks).
#pragma once

#include "demo_daemon/library.hpp"
#include "json/value.hpp"

namespace kavra::demo {

json::Value health_summary(const Library& library, const Workspace& workspace);

}  // namespace kavra::demo
