// How the box-constrained least-squares solver obtained its answer. Apart from the solver so that
// callers reporting the stage (the elastic band's account of a smoothing) need not see the solver.
#pragma once

namespace wayform {

// How the returned point was obtained.
enum class Polish {
    kNone,             // no interior-point run was needed (no bounds within reach)
    kActiveSet,        // principal pivoting from the iterate run on to a tighter gap
    kActiveSetSearch,  // pivoting failed; the primal active-set search succeeded
    kInteriorPoint,    // polishing failed; the interior-point iterate as it stopped
};

}  // namespace wayform
