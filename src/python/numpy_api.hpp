// Lazy access to NumPy: importing wayform does not import NumPy; the first member that returns
// or reads an array loads NumPy's C API table, which then stays loaded for the process.
#pragma once

#include <Python.h>

namespace wayform::python {

// Loads the API table if needed. Returns false with ImportError set, caused by the error that
// stopped the loading, when NumPy cannot be used.
bool load_numpy();

// True when `object` is exactly a NumPy ndarray (not a subclass). Never imports NumPy for an
// object that is not an array; loads the API table when it meets the first array.
bool is_exact_ndarray(PyObject* object);

}  // namespace wayform::python
