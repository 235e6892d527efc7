/*
 * Decides when a core call holds the GIL. The constructor installs check(), which runs due signal
 * handlers and then lets the GIL go; the destructor removes the check and takes the GIL back.
 * released_ is non-null exactly while the GIL is given up.
 */
#include "python/gil.hpp"

#include <pythread.h>

#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

unsigned long signal_thread = 0;

}  // namespace

bool record_signal_thread() {
    // The threading module knows the main thread even when this module is first imported from
    // another one.
    PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
    PyRef main = threading
                     ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr))
                     : PyRef{};
    PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef{};
    if (!ident) {
        return false;
    }
    signal_thread = PyLong_AsUnsignedLong(ident.get());
    // The conversion reports failure through the error indicator, as its error value is also a
    // possible number.
    return !PyErr_Occurred();
}

CoreScope::CoreScope() : on_signal_thread_(PyThread_get_thread_ident() == signal_thread) {
    interrupts_.emplace(&CoreScope::check, this);
}

CoreScope::~CoreScope() {
    interrupts_.reset();
    if (released_ != nullptr) {
        PyEval_RestoreThread(released_);
    }
}

void CoreScope::let_go() {
    if (released_ == nullptr) {
        released_ = PyEval_SaveThread();
    }
}

bool CoreScope::signal_raised() {
    if (!on_signal_thread_) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first ask finds the default time point, so it is normally due at once; after a check at
    // 100 ms, asks before 110 ms return here.
    if (now < next_signal_check_) {
        return false;
    }
    next_signal_check_ = now + kSignalCheckInterval;
    if (released_ == nullptr) {
        return PyErr_CheckSignals() != 0;
    }
    PyEval_RestoreThread(released_);
    const bool raised = PyErr_CheckSignals() != 0;
    released_ = PyEval_SaveThread();
    return raised;
}

bool CoreScope::check(void* scope) {
    auto* self = static_cast<CoreScope*>(scope);
    // Signals first: while the GIL is still held, that costs no hand-over.
    if (self->signal_raised()) {
        return true;
    }
    self->let_go();
    return false;
}

}  // namespace wayform::python
