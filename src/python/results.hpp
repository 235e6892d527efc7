// Conversion of core results into new Python objects. Results never share memory with a record:
// lists and arrays are fresh copies.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "path2d/path2d.hpp"
#include "path2d/path_smoothing.hpp"
#include "path2d/selection.hpp"
#include "python/errors.hpp"

namespace wayform::python {

// How a list-valued core result reaches Python: a list of floats (or of [x, y] lists), or a
// NumPy float64 array (1-D, or (n, 2) for points).
template <typename T>
struct AsList {
    std::span<const T> values;
};
template <typename T>
struct AsArray {
    std::span<const T> values;
};

template <typename T>
AsList<T> as_list(const std::vector<T>& values) {
    return {values};
}
inline AsList<double> as_list(std::span<const double> values) { return {values}; }
template <typename T>
AsArray<T> as_array(const std::vector<T>& values) {
    return {values};
}
inline AsArray<double> as_array(std::span<const double> values) { return {values}; }
// A view of a temporary would dangle before conversion: a list computed for the call is
// returned as the vector itself (see to_python(std::vector<T>&&) below).
template <typename T>
void as_list(std::vector<T>&&) = delete;
template <typename T>
void as_array(std::vector<T>&&) = delete;
// Keeps "no result" through the choice of list or array.
template <typename T>
auto as_list(const std::optional<T>& values) -> std::optional<decltype(as_list(*values))> {
    return values ? std::optional(as_list(*values)) : std::nullopt;
}
template <typename T>
auto as_array(const std::optional<T>& values) -> std::optional<decltype(as_array(*values))> {
    return values ? std::optional(as_array(*values)) : std::nullopt;
}

// Each returns a new reference, or nullptr with an exception set.
PyObject* to_python(double value);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(bool value);
PyObject* to_python(const std::string& text);
PyObject* to_python(AsList<double> list);
PyObject* to_python(AsList<Point> list);
PyObject* to_python(AsArray<double> array);
PyObject* to_python(AsArray<Point> array);
PyObject* to_python(AsList<std::uint64_t> list);
// One (start, end, curvature) tuple per segment.
PyObject* to_python(AsList<CircleSegment> list);
// A new Python Path2D that owns the record.
PyObject* to_python(Path2D&& path);
// A new instance of the variant class of ResamplingMethod.
PyObject* to_python(const ResamplingMethod& method);
// The class attribute that stands for the variant.
PyObject* to_python(InterpolationMethod method);
PyObject* to_python(ElasticBandMethod method);

// A new C-contiguous float64 array for `count` values (T = double, shape (count,)) or points
// (T = Point, shape (count, 2), (0, 0) when empty), not yet written, so that the core can write
// a result straight into it (see read_array_property).
template <typename T>
PyObject* new_unfilled_array(std::size_t count);
template <>
PyObject* new_unfilled_array<double>(std::size_t count);
template <>
PyObject* new_unfilled_array<Point>(std::size_t count);
// The memory of an array that new_unfilled_array made.
void* array_data(PyObject* array);

// A list the core built for this call; it reaches Python as a list.
template <typename T>
PyObject* to_python(std::vector<T>&& values) {
    return to_python(as_list(values));
}

template <typename T>
PyObject* to_python(std::optional<T>&& value) {
    if (!value) {
        Py_RETURN_NONE;
    }
    return to_python(std::move(*value));
}

template <typename T>
PyObject* to_python(Result<T>&& result) {
    if (!result.ok()) {
        raise_error(result.error());
        return nullptr;
    }
    return to_python(std::move(result.value()));
}

}  // namespace wayform::python
