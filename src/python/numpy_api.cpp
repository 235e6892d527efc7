#define WAYFORM_OWNS_NUMPY_API
#include "python/numpy_api.hpp"

#include <cstring>

#include "python/errors.hpp"
#include "python/numpy_include.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

bool numpy_loaded = false;

PyRef import_attribute(const char* module_name, const char* attribute) {
    PyRef module = PyRef::steal(PyImport_ImportModule(module_name));
    if (!module) {
        return {};
    }
    return PyRef::steal(PyObject_GetAttrString(module.get(), attribute));
}

// NumPy 2 moved the core package to numpy._core; its major version tells where the table is.
const char* multiarray_module_name() {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    if (!numpy) {
        return nullptr;
    }
    PyRef version = PyRef::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
    PyRef numpy_version = import_attribute("numpy.lib", "NumpyVersion");
    if (!version || !numpy_version) {
        return nullptr;
    }
    PyRef parsed = PyRef::steal(PyObject_CallOneArg(numpy_version.get(), version.get()));
    PyRef major = parsed ? PyRef::steal(PyObject_GetAttrString(parsed.get(), "major")) : PyRef{};
    if (!major) {
        return nullptr;
    }
    const long value = PyLong_AsLong(major.get());
    if (value == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return value >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
}

void* api_table_pointer() {
    const char* module_name = multiarray_module_name();
    if (module_name == nullptr) {
        return nullptr;
    }
    PyRef capsule = import_attribute(module_name, "_ARRAY_API");
    if (!capsule) {
        return nullptr;
    }
    if (!PyCapsule_CheckExact(capsule.get())) {
        PyErr_SetString(PyExc_TypeError, "_ARRAY_API is not a capsule");
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule.get(), nullptr);
}

// The headers are NumPy 2's with the feature level pinned to 1.21, so any NumPy from 1.21 on
// serves; an older one lacks functions this module may call.
bool check_api_version() {
    if (PyArray_GetNDArrayCVersion() > NPY_VERSION) {
        PyErr_SetString(PyExc_ImportError,
                        "NumPy's ABI is newer than the one wayform was built for");
        return false;
    }
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    if (PyArray_RUNTIME_VERSION < NPY_FEATURE_VERSION) {
        PyErr_SetString(PyExc_ImportError, "wayform needs NumPy 1.21 or later");
        return false;
    }
    return true;
}

// Fills the API table; false with the Python error that prevented it.
bool load_api_table() {
    if (numpy_loaded) {
        return true;
    }
    void* table = api_table_pointer();
    if (table == nullptr) {
        return false;
    }
    PyArray_API = static_cast<void**>(table);
    if (!check_api_version()) {
        PyArray_API = nullptr;
        return false;
    }
    numpy_loaded = true;
    return true;
}

}  // namespace

bool load_numpy() {
    if (load_api_table()) {
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        return false;
    }
    // A missing or unusable NumPy is the caller's environment, not a fault of this module.
    raise_caused_by_current(PyExc_ImportError,
                            "Array results need NumPy, but its C API could not be loaded");
    return false;
}

bool is_exact_ndarray(PyObject* object) {
    if (!numpy_loaded) {
        // Before NumPy is loaded, only an object that claims to be an ndarray warrants loading.
        if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0) {
            return false;
        }
        if (!load_api_table()) {
            PyErr_Clear();  // the generic sequence path still serves such an object
            return false;
        }
    }
    return PyArray_CheckExact(object);
}

}  // namespace wayform::python
