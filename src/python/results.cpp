/*
 * Builds new Python objects from core results. List results pass through one template that
 * converts element by element, picking an overload by element type, while array results are
 * allocated at full size and filled by a single block copy. A caller can also take an unfilled
 * array and write into its memory directly, which saves that copy. A nullptr from an inner step is
 * passed straight up, and partly built lists are released on the way.
 */
#include "python/results.hpp"

#include <cstring>

#include "python/numpy_api.hpp"
#include "python/numpy_include.hpp"
#include "python/py_ref.hpp"
#include "util/memory.hpp"

namespace wayform::python {
namespace {

// A new C-contiguous float64 array of the given shape, holding `bytes` bytes not yet written,
// its pages mapped for the pass that fills it.
PyObject* new_unfilled_array(int ndim, npy_intp* shape, std::size_t bytes) {
    // PyArray_SimpleNew is reached through NumPy's C API table, so loading has to come first.
    if (!load_numpy()) {
        return nullptr;
    }
    PyObject* array = PyArray_SimpleNew(ndim, shape, NPY_DOUBLE);
    if (array != nullptr) {
        prepare_for_pass(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), bytes);
    }
    return array;
}

// The shape of an array of points: rows of pairs, and with no points no columns either: (0, 0).
void point_array_shape(std::size_t count, npy_intp* shape) {
    shape[0] = static_cast<npy_intp>(count);
    shape[1] = count == 0 ? 0 : 2;
}

PyObject* new_float_pair(const Point& p) {
    PyRef pair = PyRef::steal(PyList_New(2));
    if (!pair) {
        return nullptr;
    }
    // PyList_SET_ITEM takes over the item's reference, so no DECREF follows it. On an early
    // return, PyRef frees the list, and slots still empty are skipped.
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* coordinate = PyFloat_FromDouble(i == 0 ? p.x : p.y);
        if (coordinate == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(pair.get(), i, coordinate);
    }
    return pair.release();
}

// These overloads must stay above new_list: double and std::uint64_t have no namespace for
// argument-dependent lookup, so the template finds only what is declared before it.
PyObject* new_python_value(double value) { return PyFloat_FromDouble(value); }
PyObject* new_python_value(const Point& p) { return new_float_pair(p); }
PyObject* new_python_value(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* new_python_value(const CircleSegment& segment) {
    // Variadic arguments are not converted to match the format, so the casts give K exactly the
    // unsigned long long it reads.
    return Py_BuildValue("(KKd)", static_cast<unsigned long long>(segment.start),
                         static_cast<unsigned long long>(segment.end), segment.curvature);
}

template <typename T>
PyObject* new_list(std::span<const T> values) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = new_python_value(values[i]);
        if (item == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// A new C-contiguous float64 array of the given shape, filled with one block copy.
PyObject* new_array(int ndim, npy_intp* shape, const void* data, std::size_t bytes) {
    PyObject* array = new_unfilled_array(ndim, shape, bytes);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (array != nullptr && bytes != 0) {
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)), data, bytes);
    }
    return array;
}

}  // namespace

PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* to_python(bool value) { return PyBool_FromLong(value); }

PyObject* to_python(const std::string& text) {
    // The explicit length keeps embedded NUL characters; bytes that are not valid UTF-8 give
    // nullptr with UnicodeDecodeError.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* to_python(AsList<double> list) { return new_list(list.values); }
PyObject* to_python(AsList<Point> list) { return new_list(list.values); }
PyObject* to_python(AsList<std::uint64_t> list) { return new_list(list.values); }
PyObject* to_python(AsList<CircleSegment> list) { return new_list(list.values); }

PyObject* to_python(AsArray<double> array) {
    npy_intp shape[1] = {static_cast<npy_intp>(array.values.size())};
    return new_array(1, shape, array.values.data(), array.values.size_bytes());
}

PyObject* to_python(AsArray<Point> array) {
    npy_intp shape[2];
    point_array_shape(array.values.size(), shape);
    // The block copy relies on Point being just two adjacent doubles, x then y: 3 points give
    // shape (3, 2), which is 6 doubles or 48 bytes.
    return new_array(2, shape, array.values.data(), array.values.size_bytes());
}

template <>
PyObject* new_unfilled_array<double>(std::size_t count) {
    npy_intp shape[1] = {static_cast<npy_intp>(count)};
    return new_unfilled_array(1, shape, count * sizeof(double));
}

template <>
PyObject* new_unfilled_array<Point>(std::size_t count) {
    npy_intp shape[2];
    point_array_shape(count, shape);
    return new_unfilled_array(2, shape, count * sizeof(Point));
}

// The cast is unchecked, so the argument must really be an array; the pointer is valid only while
// that array lives.
void* array_data(PyObject* array) { return PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)); }

}  // namespace wayform::python
