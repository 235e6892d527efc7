#include "python/converters.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "python/numpy_api.hpp"
#include "python/numpy_include.hpp"
#include "python/py_ref.hpp"
#include "util/memory.hpp"

namespace wayform::python {
namespace {

// A generic sequence's reported length only reserves space, and a wrong or huge one must not
// cost memory: beyond this many elements the vector grows as the iteration goes.
constexpr Py_ssize_t kMaxTrustedReservation = Py_ssize_t{1} << 16;

bool refuse_str(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        return false;
    }
    PyErr_SetString(PyExc_TypeError, "a str cannot be converted to a list");
    return true;
}

bool is_real_dtype(PyArrayObject* array) {
    const int type = PyArray_TYPE(array);
    return type == NPY_HALF || (type >= NPY_BOOL && type <= NPY_LONGDOUBLE);
}

// A C-contiguous float64 view or copy of a real-valued array. NumPy's cast gives each element
// the value float() would give it: the same rounding to nearest for integers and long doubles.
PyRef as_contiguous_float64(PyArrayObject* array) {
    auto* object = reinterpret_cast<PyObject*>(array);
    // The common case, already in that form, skips the general conversion's descriptor checks:
    // they cost a tenth of building a path from a thousand points.
    if (PyArray_TYPE(array) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(array) &&
        PyArray_IS_C_CONTIGUOUS(array) && PyArray_ISALIGNED(array)) {
        return PyRef::borrow(object);
    }
    return PyRef::steal(
        PyArray_FromAny(object, PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                        NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_FORCECAST, nullptr));
}

// The ndarray that can be read in one block for a list of `columns`-wide rows (0: a 1-D list),
// or nullptr (no error) when `object` must go element by element.
PyArrayObject* block_readable_array(PyObject* object, int columns) {
    if (!is_exact_ndarray(object)) {
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const int ndim = columns == 0 ? 1 : 2;
    if (PyArray_NDIM(array) != ndim || !is_real_dtype(array) ||
        (columns != 0 && PyArray_DIM(array, 1) != columns)) {
        return nullptr;
    }
    return array;
}

// Both copy the rows in one block: one memory copy, no capacity check or end-pointer store per
// element.
void append_rows(const double* data, std::size_t rows, std::vector<double>& out) {
    reserve_for_pass(out, rows);
    out.insert(out.end(), data, data + rows);
}

// A C-contiguous (n, 2) float64 array holds exactly the bytes of n points, x before y: the
// range is inserted as points, which copies it as bytes.
static_assert(sizeof(Point) == 2 * sizeof(double) && std::is_standard_layout_v<Point> &&
              std::is_trivially_copyable_v<Point>);
void append_rows(const double* data, std::size_t rows, std::vector<Point>& out) {
    reserve_for_pass(out, rows);
    const auto* points = reinterpret_cast<const Point*>(data);
    out.insert(out.end(), points, points + rows);
}

template <typename T>
bool copy_array(PyArrayObject* array, std::vector<T>& out) {
    PyRef contiguous = as_contiguous_float64(array);
    if (!contiguous) {
        return false;
    }
    auto* values = reinterpret_cast<PyArrayObject*>(contiguous.get());
    const auto rows = static_cast<std::size_t>(PyArray_DIM(values, 0));
    append_rows(static_cast<const double*>(PyArray_DATA(values)), rows, out);
    return true;
}

// Exact floats and ints convert without running user code, so borrowed references suffice.
bool is_plain_number(PyObject* object) {
    return PyFloat_CheckExact(object) || PyLong_CheckExact(object);
}

bool convert_element(PyObject* item, double& out) {
    if (is_plain_number(item)) {
        return convert_float(item, out);
    }
    // Conversion may run user code that drops the container's reference to the item.
    PyRef held = PyRef::borrow(item);
    return convert_float(held.get(), out);
}

bool convert_element(PyObject* item, Point& out) {
    // The common case, a list or tuple of two numbers, needs neither references nor lookups.
    if ((PyList_CheckExact(item) || PyTuple_CheckExact(item)) && Py_SIZE(item) == 2) {
        PyObject* x = PySequence_Fast_ITEMS(item)[0];
        PyObject* y = PySequence_Fast_ITEMS(item)[1];
        if (is_plain_number(x) && is_plain_number(y)) {
            return convert_float(x, out.x) && convert_float(y, out.y);
        }
    }
    PyRef held = PyRef::borrow(item);
    return convert_point(held.get(), out);
}

// Walking a long list of small objects is bound by memory latency, not work: the loop asks for
// the objects of later elements early, the element 8 ahead and, once that is cached, the
// contents of the element 4 ahead (a point's coordinates). Prefetches never fault, so stale
// pointers cost nothing.
void prefetch_ahead(PyObject* const* items, Py_ssize_t size, Py_ssize_t i) {
    if (i + 8 < size) {
        __builtin_prefetch(items[i + 8]);
    }
    if (i + 4 < size) {
        PyObject* item = items[i + 4];
        if (PyList_CheckExact(item) || PyTuple_CheckExact(item)) {
            PyObject* const* coordinates = PySequence_Fast_ITEMS(item);
            if (Py_SIZE(item) == 2) {
                __builtin_prefetch(coordinates[0]);
                __builtin_prefetch(coordinates[1]);
            }
        }
    }
}

bool convert_element(PyObject* item, std::vector<double>& out) {
    PyRef held = PyRef::borrow(item);
    return convert_float_list(held.get(), out);
}

// Converts every element of a sequence in iteration order. Lists are walked by index with the
// length read afresh each step, as the list iterator does, since conversions may resize them.
template <typename T>
bool convert_sequence(PyObject* object, std::vector<T>& out) {
    if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
        reserve_for_pass(out, static_cast<std::size_t>(Py_SIZE(object)));
        for (Py_ssize_t i = 0; i < Py_SIZE(object); ++i) {
            prefetch_ahead(PySequence_Fast_ITEMS(object), Py_SIZE(object), i);
            if (!convert_element(PySequence_Fast_ITEMS(object)[i], out.emplace_back())) {
                return false;
            }
        }
        return true;
    }
    const Py_ssize_t reported = PySequence_Size(object);
    if (reported < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(std::min(reported, kMaxTrustedReservation)));
    }
    PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) {
        return false;
    }
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        if (!convert_element(item.get(), out.emplace_back())) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

// The row width of an array that holds a whole list of T in one block: 0 for a 1-D array of
// floats, 2 for points; lists of lists have no such array.
template <typename T>
constexpr int kBlockColumns = -1;
template <>
constexpr int kBlockColumns<double> = 0;
template <>
constexpr int kBlockColumns<Point> = 2;

template <typename T>
bool convert_list(PyObject* object, std::vector<T>& out) {
    if (refuse_str(object)) {
        return false;
    }
    if constexpr (kBlockColumns<T> >= 0) {
        if (PyArrayObject* array = block_readable_array(object, kBlockColumns<T>)) {
            return copy_array(array, out);
        }
    }
    if (!PySequence_Check(object)) {
        raise_downcast_error(object, "Sequence");
        return false;
    }
    return convert_sequence(object, out);
}

}  // namespace

void raise_downcast_error(PyObject* object, const char* target) {
    PyRef name = PyRef::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "'<failed to extract type name>' object cannot be converted to '%s'", target);
        return;
    }
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), target);
}

bool convert_float(PyObject* object, double& out) {
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        return false;
    }
    out = value;
    return true;
}

bool convert_unsigned(PyObject* object, std::uint64_t& out) {
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) {
        return false;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    out = value;
    return true;
}

bool convert_bool(PyObject* object, bool& out) {
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    // NumPy's boolean scalar is "numpy.bool_" before NumPy 2 and "numpy.bool" from then on.
    const char* type_name = Py_TYPE(object)->tp_name;
    if (std::strcmp(type_name, "numpy.bool_") == 0 || std::strcmp(type_name, "numpy.bool") == 0) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) {
            return false;
        }
        out = truth != 0;
        return true;
    }
    raise_downcast_error(object, "bool");
    return false;
}

bool convert_point(PyObject* object, Point& out) {
    if (!PySequence_Check(object)) {
        raise_downcast_error(object, "Sequence");
        return false;
    }
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
        return false;
    }
    if (length != 2) {
        PyErr_Format(PyExc_ValueError, "expected a sequence of length 2 (got %zd)", length);
        return false;
    }
    double coordinates[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(object, i));
        if (!item || !convert_float(item.get(), coordinates[i])) {
            return false;
        }
    }
    out = Point{coordinates[0], coordinates[1]};
    return true;
}

bool convert_float_list(PyObject* object, std::vector<double>& out) {
    return convert_list(object, out);
}

bool convert_point_list(PyObject* object, std::vector<Point>& out) {
    return convert_list(object, out);
}

bool convert_float_lists(PyObject* object, std::vector<std::vector<double>>& out) {
    return convert_list(object, out);
}

}  // namespace wayform::python
