// Pickling and copying.
//
// Every class of the module reports "builtins" as its module, so pickle cannot find a class by
// name. Each __reduce__ therefore names a module-level restorer, wayform._restore_path or
// wayform._restore_method, and the value's state. The restorers rebuild values through the same
// binder and converters as the public constructors, so a damaged or hand-made pickle is refused
// like any bad argument (TypeError, ValueError, OverflowError), never with a crash.
#pragma once

#include <Python.h>

namespace wayform::python {

enum class Restorer { kPath, kMethod };

// Adds the restorers to the module and keeps them for __reduce__. False with an exception set on
// failure.
bool add_restorers(PyObject* module);

// The reduce value (restorer, arguments); takes over `arguments`, which may be nullptr after a
// failure.
PyObject* reduce_to(Restorer restorer, PyObject* arguments);

// Path2D.__reduce__: (wayform._restore_path, (x, y, [series, ...])) with NumPy arrays.
PyObject* reduce_path(PyObject* self, PyObject*);
// Path2D.__copy__ and Path2D.__deepcopy__(memo): a new path with a deep copy of the record.
PyObject* copy_path(PyObject* self, PyObject*);

// wayform._restore_method(class_name, *arguments, **keywords); defined beside the
// method-selection classes.
PyObject* restore_method(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);

}  // namespace wayform::python
