// Cooperative interruption of long computations.
//
// The core knows nothing of the host runtime. A caller that wants its long computations to stop
// on request installs an InterruptCheck on its thread for the duration of a call. Loops report
// their work through poll_interrupt(); once enough work has gathered (a fraction of a
// millisecond), the check is asked, and when it says stop, poll_interrupt throws Interrupted.
// Since the check is asked only once a call has proved long, and whenever a thread is about to
// wait for another (poll_before_waiting), a host may also use it to let other work run.
//
// Interrupted is the one exception that leaves the core on purpose. Every list the core builds
// is a std::vector, and every cache and every result is assigned only once it is complete, so
// unwinding frees what was built and leaves each record exactly as it was.
#pragma once

#include <algorithm>
#include <cstddef>

namespace wayform {

// Thrown by poll_interrupt when the installed check asks the computation to stop.
struct Interrupted {};

// Asked every so often by long computations on the installing thread; true means stop.
using InterruptCheck = bool (*)(void* context);

// Units of work (about one per point a pass touches) between two calls of the check: some
// microseconds of the cheapest passes. A host that lets others run once a call proves long
// learns it early, and a request to stop is seen at once.
inline constexpr std::size_t kInterruptBudget = std::size_t{1} << 13;
// Points per block of a streaming pass that polls between blocks (see for_each_block).
inline constexpr std::size_t kInterruptBlock = std::size_t{1} << 12;

namespace detail {
struct InterruptState {
    InterruptCheck check = nullptr;
    void* context = nullptr;
    std::size_t pending = 0;
};
inline thread_local InterruptState interrupt_state;
void run_interrupt_check();
}  // namespace detail

// Installs `check` for the calling thread for this scope's life; scopes nest, the innermost
// wins, and the one outside is restored on exit.
class InterruptScope {
public:
    InterruptScope(InterruptCheck check, void* context) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    detail::InterruptState outer_;
};

// Records `work` units of the current computation and, once kInterruptBudget units have gathered
// since the last check, asks the installed check; throws Interrupted when it says stop. A counter
// update on the common path: cheap once per block or per solver iteration, not meant per point.
inline void poll_interrupt(std::size_t work) {
    detail::InterruptState& state = detail::interrupt_state;
    state.pending += work;
    if (state.pending >= kInterruptBudget) {
        detail::run_interrupt_check();
    }
}

// For loops that cannot be cut into blocks (recurrences, passes that fuse several): polls once
// every kInterruptBlock values of `index`, whichever way the loop runs. A test and a rarely
// taken branch per iteration: for loops with more than a few arithmetic operations per index.
inline void poll_interrupt_at(std::size_t index) {
    if (index % kInterruptBlock == 0) {
        poll_interrupt(kInterruptBlock);
    }
}

// Asks the installed check at once, before the calling thread blocks waiting for another thread
// (say, for a cache that one is filling); throws Interrupted when it says stop.
inline void poll_before_waiting() { detail::run_interrupt_check(); }

// Calls body(begin, end) over [0, n) in consecutive blocks of at most `block` indices, polling
// between blocks, so that the inner loop stays free of any check.
template <typename Body>
void for_each_block(std::size_t n, Body&& body, std::size_t block = kInterruptBlock) {
    for (std::size_t begin = 0; begin < n; begin += block) {
        const std::size_t end = begin + std::min(block, n - begin);
        body(begin, end);
        poll_interrupt(end - begin);
    }
}

}  // namespace wayform
