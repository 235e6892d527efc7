/*
 * Swaps the calling thread's check in and out, and turns its stop answer into an exception.
 */
#include "util/interrupt.hpp"

namespace wayform {

InterruptScope::InterruptScope(InterruptCheck check, void* context) noexcept
    : outer_(detail::interrupt_state) {
    detail::interrupt_state = {check, context, 0};
}

InterruptScope::~InterruptScope() { detail::interrupt_state = outer_; }

namespace detail {

void run_interrupt_check() {
    InterruptState& state = interrupt_state;
    // Cleared before the check can throw, so later polls start a fresh budget.
    state.pending = 0;
    if (state.check != nullptr && state.check(state.context)) {
        throw Interrupted{};
    }
}

}  // namespace detail
}  // namespace wayform
