// How core computations run under the interpreter: without the GIL once they prove long, and
// stoppable by the signals the interpreter handles.
//
// Protocol: every core call runs inside a CoreScope, entered with the GIL held. The scope installs
// the core's interrupt check, which the core asks only once a call has done a fraction of a
// millisecond of work, or when a thread is about to wait for another. At the first ask the scope
// lets the GIL go, so short calls never pay for handing it over and never make a thread queue
// behind one that runs Python. On the thread that handles signals, the check then takes the GIL
// back for a moment at most every kSignalCheckInterval and runs the pending signal handlers; when
// one raises (KeyboardInterrupt), its exception stays set and the core unwinds with Interrupted,
// which the firewall turns into a plain error return. Other threads never receive signals, so
// they never take the GIL back until their call ends. The scope's end retakes the GIL before any
// result or error reaches Python, also when the core unwinds with an exception.
//
// Lock order: a thread that holds the GIL may take a core lock (a cache's, a borrow's), but never
// waits for one: it lets the GIL go first (the check does this for the caches). A thread that
// holds a core lock may wait for the GIL only where the lock's other users never hold it.
#pragma once

#include <Python.h>

#include <chrono>
#include <optional>

#include "util/interrupt.hpp"

namespace wayform::python {

// Time between two runs of the signal handlers during a long call: well within the 50 ms users
// accept for Ctrl-C, and long enough that taking the GIL back (which waits up to the
// interpreter's switch interval while another thread runs Python) costs little.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{10};

class CoreScope {
public:
    CoreScope();
    ~CoreScope();
    CoreScope(const CoreScope&) = delete;
    CoreScope& operator=(const CoreScope&) = delete;

    // Lets the GIL go, if the scope still holds it, until the scope ends.
    void let_go();
    // Runs the pending signal handlers when due, on the thread that handles signals; true when one
    // raised, its exception then set.
    bool signal_raised();

private:
    static bool check(void* scope);

    PyThreadState* released_ = nullptr;
    bool on_signal_thread_;
    std::chrono::steady_clock::time_point next_signal_check_{};
    std::optional<InterruptScope> interrupts_;
};

// Runs `compute` (core work, no Python) inside a CoreScope.
template <typename Compute>
auto run_core(Compute&& compute) {
    CoreScope scope;
    return compute();
}

// Notes the calling thread as the one that handles signals: the interpreter's main thread.
// Called once at module initialisation; false with an exception set on failure.
bool record_signal_thread();

}  // namespace wayform::python
