// Conversion of Python arguments into core values, shared by every method, property and
// constructor. Each convert_* returns false with a Python exception set on refusal; wrapping a
// TypeError with the argument's name is the binder's job (see call.hpp).
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "path2d/path2d.hpp"

namespace wayform::python {

// Any object the interpreter converts to float (float, int, bool, __float__, __index__).
bool convert_float(PyObject* object, double& out);
// A non-negative int below 2**64, or an object with __index__.
bool convert_unsigned(PyObject* object, std::uint64_t& out);
// Exactly True or False, or a NumPy boolean scalar.
bool convert_bool(PyObject* object, bool& out);
// A sequence of two numbers.
bool convert_point(PyObject* object, Point& out);
// A sequence of numbers, not a str. NumPy arrays of real dtype are read without a Python float
// per element, with the same values as the element-by-element rule.
bool convert_float_list(PyObject* object, std::vector<double>& out);
// A sequence of points, not a str; an (n, 2) NumPy array of real dtype is read in one block.
bool convert_point_list(PyObject* object, std::vector<Point>& out);
// A sequence of lists of floats, each converted as by convert_float_list.
bool convert_float_lists(PyObject* object, std::vector<std::vector<double>>& out);

// Sets the TypeError "'<type>' object cannot be converted to '<target>'".
void raise_downcast_error(PyObject* object, const char* target);

// Maps a C++ argument type to its converter; the binder picks converters through it.
template <typename T>
struct Converter;

template <>
struct Converter<double> {
    static bool convert(PyObject* o, double& out) { return convert_float(o, out); }
};
template <>
struct Converter<std::uint64_t> {
    static bool convert(PyObject* o, std::uint64_t& out) { return convert_unsigned(o, out); }
};
template <>
struct Converter<bool> {
    static bool convert(PyObject* o, bool& out) { return convert_bool(o, out); }
};
template <>
struct Converter<Point> {
    static bool convert(PyObject* o, Point& out) { return convert_point(o, out); }
};
template <>
struct Converter<std::vector<double>> {
    static bool convert(PyObject* o, std::vector<double>& out) {
        return convert_float_list(o, out);
    }
};
template <>
struct Converter<std::vector<std::vector<double>>> {
    static bool convert(PyObject* o, std::vector<std::vector<double>>& out) {
        return convert_float_lists(o, out);
    }
};
template <>
struct Converter<std::vector<Point>> {
    static bool convert(PyObject* o, std::vector<Point>& out) { return convert_point_list(o, out); }
};

}  // namespace wayform::python
