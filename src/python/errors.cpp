/*
 * Sets, takes out and puts back the interpreter's pending exception. raise_error picks the Python
 * class from the kind of a core error and hands internal ones to raise_internal_failure, which
 * also writes a diagnostic line. raise_caused_by_current builds its chain from the fetch and
 * restore pair. All of it works on the calling thread's error state, so the GIL must be held.
 */
#include "python/errors.hpp"

#include <string>

namespace wayform::python {
namespace {

constexpr const char* kGenericFailure = "internal failure without a message";

}  // namespace

// InternalFailure derives from BaseException directly, so `except Exception` does not swallow
// what is a bug in this module.
PyObject* internal_failure_type() {
    static PyObject* type = nullptr;
    // A failed creation leaves nullptr here, so the next call tries again.
    if (type == nullptr) {
        type = PyErr_NewExceptionWithDoc(
            "wayform.InternalFailure",
            "Raised when an operation of wayform fails an internal consistency check.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

PyRef fetch_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyRef::steal(PyErr_GetRaisedException());
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return {};
    }
    // Before normalising, the value may be null or a bare constructor argument; only an instance
    // can carry the traceback.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
        PyException_SetTraceback(value, traceback);
    }
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return PyRef::steal(value);
#endif
}

void restore_raised_exception(PyRef exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    // PyErr_Restore takes over all three references, so the type gets a new one. The exception
    // must not be empty here, since its type is read from it.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                  PyException_GetTraceback(value));
#endif
}

void raise_internal_failure(std::string_view message, std::source_location where, PyRef cause) {
    // The copy ends in a NUL, which %s needs and a string_view does not promise.
    const std::string text = message.empty() ? std::string(kGenericFailure) : std::string(message);
    // Written before the exception is built, so the diagnostic appears even if that fails.
    PySys_FormatStderr("wayform: internal failure at %s:%u in %s: %s\n", where.file_name(),
                       static_cast<unsigned>(where.line()), where.function_name(), text.c_str());
    PyObject* type = internal_failure_type();
    if (type == nullptr) {
        return;  // the interpreter's own error (memory) is already set
    }
    PyRef exception = PyRef::steal(
        PyObject_CallFunction(type, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!exception) {
        return;
    }
    if (cause) {
        PyException_SetCause(exception.get(), cause.release());
    }
    PyErr_SetObject(type, exception.get());
}

void raise_caused_by_current(PyObject* type, const char* message) {
    // Taken out first, because PyErr_SetString would replace it.
    PyRef cause = fetch_raised_exception();
    PyErr_SetString(type, message);
    if (cause) {
        // Fetching the new error back yields an instance to which the cause can be attached.
        PyRef error = fetch_raised_exception();
        PyException_SetCause(error.get(), cause.release());
        restore_raised_exception(std::move(error));
    }
}

void raise_error(const Error& error) {
    switch (error.kind) {
        case ErrorKind::kTypeMismatch:
            PyErr_SetString(PyExc_TypeError, error.message.c_str());
            return;
        case ErrorKind::kInvalidValue:
            PyErr_SetString(PyExc_ValueError, error.message.c_str());
            return;
        case ErrorKind::kOutOfRange:
            PyErr_SetString(PyExc_IndexError, error.message.c_str());
            return;
        case ErrorKind::kOutOfMemory:
            PyErr_SetString(PyExc_MemoryError, error.message.c_str());
            return;
        case ErrorKind::kInternal:
            raise_internal_failure(error.message, error.where);
            return;
    }
    raise_internal_failure("unknown error kind", error.where);
}

}  // namespace wayform::python
