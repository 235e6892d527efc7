// Includes NumPy's C API for this module. One translation unit (numpy_api.cpp) owns the API
// table; it is filled on first use by load_numpy(), never by import_array() at import time.
#pragma once

#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL wayform_ARRAY_API
#ifndef WAYFORM_OWNS_NUMPY_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
