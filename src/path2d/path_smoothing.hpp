// Operations that derive a smoother or simpler description of a path: elastic-band smoothing,
// Chaikin corner cutting and the decomposition into circle segments. Each lives in a source
// file of its own; this header is the module's one interface.
#pragma once

#include "path2d/path2d.hpp"

namespace wayform {}  // namespace wayform
