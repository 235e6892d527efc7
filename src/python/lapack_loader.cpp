#include "python/lapack_loader.hpp"

#include "python/errors.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

Dgesvd* loaded_dgesvd = nullptr;

// The function pointer of the capsule, whatever signature text Cython gave it as its name.
void* capsule_pointer(PyObject* capsule) {
    const char* name = PyCapsule_GetName(capsule);
    if (name == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule, name);
}

void* scipy_dgesvd_pointer() {
    PyRef module = PyRef::steal(PyImport_ImportModule("scipy.linalg.cython_lapack"));
    if (!module) {
        return nullptr;
    }
    PyRef exports = PyRef::steal(PyObject_GetAttrString(module.get(), "__pyx_capi__"));
    if (!exports) {
        return nullptr;
    }
    PyRef capsule = PyRef::steal(PyMapping_GetItemString(exports.get(), "dgesvd"));
    if (!capsule) {
        return nullptr;
    }
    return capsule_pointer(capsule.get());
}

// Replaces the error that stopped the loading by an ImportError caused by it.
void raise_scipy_unavailable() {
    PyRef cause = fetch_raised_exception();
    PyErr_SetString(PyExc_ImportError,
                    "Circle fits need SciPy's LAPACK, but scipy.linalg.cython_lapack could not "
                    "be loaded");
    if (cause) {
        PyRef error = fetch_raised_exception();
        PyException_SetCause(error.get(), cause.release());
        restore_raised_exception(std::move(error));
    }
}

}  // namespace

Dgesvd* load_dgesvd() {
    if (loaded_dgesvd == nullptr) {
        void* pointer = scipy_dgesvd_pointer();
        if (pointer == nullptr) {
            raise_scipy_unavailable();
            return nullptr;
        }
        loaded_dgesvd = reinterpret_cast<Dgesvd*>(pointer);
    }
    return loaded_dgesvd;
}

}  // namespace wayform::python
