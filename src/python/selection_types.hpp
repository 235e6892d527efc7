// Python faces of the method-selection values: InterpolationMethod, ElasticBandMethod and
// ResamplingMethod with its two variant classes.
#pragma once

#include <Python.h>

#include "path2d/selection.hpp"
#include "python/converters.hpp"

namespace wayform::python {

// Each creates one class (a heap type); nullptr with an exception on failure. ResamplingMethod
// also creates its variant classes and exposes them as its attributes.
PyObject* create_interpolation_method_type();
PyObject* create_elastic_band_method_type();
PyObject* create_resampling_method_type();

// Accept an instance of the class (for ResamplingMethod, of either variant class) and copy
// its value; anything else is refused with "'<type>' object cannot be converted to '<class>'".
bool convert_interpolation_method(PyObject* object, InterpolationMethod& out);
bool convert_elastic_band_method(PyObject* object, ElasticBandMethod& out);
bool convert_resampling_method(PyObject* object, ResamplingMethod& out);

template <>
struct Converter<InterpolationMethod> {
    static bool convert(PyObject* o, InterpolationMethod& out) {
        return convert_interpolation_method(o, out);
    }
};
template <>
struct Converter<ElasticBandMethod> {
    static bool convert(PyObject* o, ElasticBandMethod& out) {
        return convert_elastic_band_method(o, out);
    }
};
template <>
struct Converter<ResamplingMethod> {
    static bool convert(PyObject* o, ResamplingMethod& out) {
        return convert_resampling_method(o, out);
    }
};

}  // namespace wayform::python
