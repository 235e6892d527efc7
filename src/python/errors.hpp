// Where every failure becomes a Python exception.
//
// Core errors arrive as wayform::Error values and are mapped by kind in raise_error(). C++
// exceptions never cross into the interpreter: every entry point runs its body through
// firewall(), which turns allocation failure into MemoryError, an interrupted computation into
// the exception its interrupt check set (see gil.hpp), and anything else into InternalFailure.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string_view>

#include "python/py_ref.hpp"
#include "util/interrupt.hpp"
#include "util/result.hpp"

namespace wayform::python {

// The InternalFailure class (a borrowed reference, kept for the process), made on the first call;
// nullptr with an exception set when it cannot be made.
PyObject* internal_failure_type();

// Sets InternalFailure (a direct subclass of BaseException, created on first need) with
// `message` and writes a diagnostic naming `where` to standard error. `cause`, when given, becomes
// the exception's __cause__.
void raise_internal_failure(std::string_view message,
                            std::source_location where = std::source_location::current(),
                            PyRef cause = {});

// Replaces the exception being raised by a new one of `type` with `message`, whose __cause__
// is the replaced one.
void raise_caused_by_current(PyObject* type, const char* message);

// Sets the Python exception that stands for a core error.
void raise_error(const Error& error);

// The exception being raised, taken out of the interpreter's error indicator (normalised).
PyRef fetch_raised_exception();
// Puts an exception back as the one being raised.
void restore_raised_exception(PyRef exception);

// Runs `body` (which returns a new reference or nullptr with an exception set) and keeps every
// C++ exception inside this module.
template <typename Body>
PyObject* firewall(Body&& body) noexcept {
    try {
        return body();
    } catch (const Interrupted&) {
        // The check that stopped the computation has set the exception (KeyboardInterrupt).
        if (!PyErr_Occurred()) {
            raise_internal_failure("computation interrupted without an exception");
        }
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A container asked for more elements than it can ever hold: memory, not a bug.
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_failure(e.what());
    } catch (...) {
        raise_internal_failure("unknown C++ exception");
    }
    return nullptr;
}

}  // namespace wayform::python
