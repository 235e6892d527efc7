#include "python/pickling.hpp"

#include <array>
#include <utility>
#include <vector>

#include "python/call.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

// The points are the pairs of x and y, and from_coordinates rebuilds exactly those, also when x
// and y differ in length; caches are left to be recomputed, which gives the same bits.
Result<Path2D> path_from_state(std::vector<double> x, std::vector<double> y,
                               std::vector<std::vector<double>> associated_values) {
    Path2D path = Path2D::from_coordinates(std::move(x), std::move(y));
    for (std::vector<double>& values : associated_values) {
        Result<Handle> handle = path.add_associated_values(std::move(values));
        if (!handle.ok()) {
            return handle.error();
        }
    }
    return path;
}

PyObject* restore_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const ArgumentSpec<3> signature{
        "wayform", "_restore_path", {"x", "y", "associated_values"}, 3};
    return call_function(signature, FastcallArguments{args, nargs, kwnames}, path_from_state,
                         required<std::vector<double>>(), required<std::vector<double>>(),
                         required<std::vector<std::vector<double>>>());
}

PyMethodDef restorer_definitions[] = {
    {"_restore_path", fastcall_method<restore_path>(), METH_FASTCALL | METH_KEYWORDS,
     "_restore_path(x, y, associated_values)\n--\n\n"
     "Rebuilds a pickled Path2D from its coordinates and associated values."},
    {"_restore_method", fastcall_method<restore_method>(), METH_FASTCALL | METH_KEYWORDS,
     "_restore_method(class_name, /, *arguments, **keywords)\n--\n\n"
     "Rebuilds a pickled method-selection value from its class name and constructor arguments."},
    {nullptr, nullptr, 0, nullptr},
};

// Indexed by Restorer; kept for the process like the classes.
std::array<PyObject*, 2> restorers = {nullptr, nullptr};

PyObject* series_arrays(const Path2D& path) {
    const std::vector<std::vector<double>>& series = path.all_associated_values();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(series.size())));
    for (std::size_t i = 0; list && i < series.size(); ++i) {
        PyObject* array = to_python(as_array(series[i]));
        if (array == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), array);
    }
    return list.release();
}

}  // namespace

bool add_restorers(PyObject* module) {
    if (PyModule_AddFunctions(module, restorer_definitions) < 0) {
        return false;
    }
    for (std::size_t i = 0; i < restorers.size(); ++i) {
        restorers[i] = PyObject_GetAttrString(module, restorer_definitions[i].ml_name);
        if (restorers[i] == nullptr) {
            return false;
        }
    }
    return true;
}

PyObject* reduce_to(Restorer restorer, PyObject* arguments) {
    PyRef owned = PyRef::steal(arguments);
    if (!owned) {
        return nullptr;
    }
    return PyTuple_Pack(2, restorers[static_cast<std::size_t>(restorer)], owned.get());
}

PyObject* reduce_path(PyObject* self, PyObject*) {
    return with_shared_path(self, [](const Path2D& path) -> PyObject* {
        // The coordinate lists may still have to be copied out of the points: core work.
        const auto [x_values, y_values] =
            run_core([&] { return std::pair{as_array(path.x()), as_array(path.y())}; });
        PyRef x = PyRef::steal(to_python(x_values));
        PyRef y = x ? PyRef::steal(to_python(y_values)) : PyRef();
        PyRef series = y ? PyRef::steal(series_arrays(path)) : PyRef();
        if (!series) {
            return nullptr;
        }
        return reduce_to(Restorer::kPath, PyTuple_Pack(3, x.get(), y.get(), series.get()));
    });
}

PyObject* copy_path(PyObject* self, PyObject*) {
    // A path refers to no other Python object, so deepcopy's memo has nothing to record.
    return read_property<[](const Path2D& path) { return Path2D(path); }>(self, nullptr);
}

}  // namespace wayform::python
