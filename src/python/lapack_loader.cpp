#include "python/lapack_loader.hpp"

#include "python/errors.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

// The module that owns the routine is kept for the process, so the pointer stays valid
// whatever happens to sys.modules.
PyObject* lapack_module = nullptr;
Dgesvd* loaded_dgesvd = nullptr;

// The function pointer of the module's dgesvd capsule, whatever signature text Cython gave the
// capsule as its name; nullptr with the Python error set.
void* dgesvd_pointer(PyObject* module) {
    PyRef exports = PyRef::steal(PyObject_GetAttrString(module, "__pyx_capi__"));
    if (!exports) {
        return nullptr;
    }
    PyRef capsule = PyRef::steal(PyMapping_GetItemString(exports.get(), "dgesvd"));
    if (!capsule) {
        return nullptr;
    }
    const char* name = PyCapsule_GetName(capsule.get());
    if (name == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule.get(), name);
}

}  // namespace

Dgesvd* load_dgesvd() {
    if (loaded_dgesvd == nullptr) {
        PyRef module = PyRef::steal(PyImport_ImportModule("scipy.linalg.cython_lapack"));
        void* pointer = module ? dgesvd_pointer(module.get()) : nullptr;
        if (pointer == nullptr) {
            raise_caused_by_current(PyExc_ImportError,
                                    "Circle fits need SciPy's LAPACK, but "
                                    "scipy.linalg.cython_lapack could not be loaded");
            return nullptr;
        }
        lapack_module = module.release();
        loaded_dgesvd = reinterpret_cast<Dgesvd*>(pointer);
    }
    return loaded_dgesvd;
}

}  // namespace wayform::python
