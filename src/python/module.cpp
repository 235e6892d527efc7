// Module initialisation: the module object, its four classes and __all__.
#include <Python.h>

#include <cstdlib>
#include <cstring>

#include "path2d/streaming_kernels.hpp"
#include "python/errors.hpp"
#include "python/gil.hpp"
#include "python/path_object.hpp"
#include "python/pickling.hpp"
#include "python/py_ref.hpp"
#include "python/selection_types.hpp"

namespace wayform::python {
namespace {

// The classes and cached interpreter objects live in process-wide statics, so one process can
// hold one initialised module only.
bool initialised = false;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "wayform",
    "Useful tools for working with paths",
    0,  // no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `type` (a new reference, or nullptr after a failure) under `name` and lists it in
// __all__, which the first class creates.
bool add_class(PyObject* module, const char* name, PyObject* type) {
    PyRef owned = PyRef::steal(type);
    if (!owned || PyModule_AddObjectRef(module, name, owned.get()) < 0) {
        return false;
    }
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) {
            return false;
        }
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    return text && PyList_Append(all.get(), text.get()) == 0;
}

// Attributes beside the classes that __all__ does not list: the version the build was made
// from (the package's version, passed in by the build) and the exception class for internal
// failures, so that callers can catch it.
bool add_unlisted_attributes(PyObject* module) {
    PyObject* internal_failure = internal_failure_type();
    return PyModule_AddStringConstant(module, "__version__", WAYFORM_VERSION) == 0 &&
           internal_failure != nullptr &&
           PyModule_AddObjectRef(module, "InternalFailure", internal_failure) == 0;
}

// The instruction set of the streaming kernels is chosen once, here: the best one that the
// build and the processor support, or at most the one the environment variable WAYFORM_SIMD
// names ("baseline", "avx2" or "avx512"), so that the targets can be compared on one machine.
// Every target gives the same bits. The choice is shown as the module's _simd_target.
bool choose_simd_target(PyObject* module) {
    SimdTarget highest = SimdTarget::kAvx512;
    const char* wanted = std::getenv("WAYFORM_SIMD");
    if (wanted != nullptr && *wanted != '\0') {
        bool known = false;
        for (const SimdTarget target :
             {SimdTarget::kBaseline, SimdTarget::kAvx2, SimdTarget::kAvx512}) {
            if (std::strcmp(wanted, simd_target_name(target)) == 0) {
                highest = target;
                known = true;
            }
        }
        if (!known) {
            PyErr_Format(PyExc_ImportError,
                         "WAYFORM_SIMD must be 'baseline', 'avx2' or 'avx512', got '%s'", wanted);
            return false;
        }
    }
    const SimdTarget chosen = select_simd_target(highest);
    return PyModule_AddStringConstant(module, "_simd_target", simd_target_name(chosen)) == 0;
}

PyObject* create_module() {
    if (initialised) {
        PyErr_SetString(PyExc_ImportError,
                        "wayform can be initialised only once per process "
                        "(it does not support sub-interpreters or re-import)");
        return nullptr;
    }
    PyRef module = PyRef::steal(PyModule_Create(&module_definition));
    if (!module || !record_signal_thread() || !choose_simd_target(module.get()) ||
        !add_class(module.get(), "Path2D", create_path_type()) ||
        !add_class(module.get(), "ResamplingMethod", create_resampling_method_type()) ||
        !add_class(module.get(), "InterpolationMethod", create_interpolation_method_type()) ||
        !add_class(module.get(), "ElasticBandMethod", create_elastic_band_method_type()) ||
        !add_unlisted_attributes(module.get()) || !add_restorers(module.get())) {
        return nullptr;
    }
    initialised = true;
    return module.release();
}

}  // namespace
}  // namespace wayform::python

PyMODINIT_FUNC PyInit_wayform() { return wayform::python::create_module(); }
