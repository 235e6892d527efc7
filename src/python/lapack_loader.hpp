// LAPACK as scientific Python packages share it: SciPy exports its routines as capsules of
// scipy.linalg.cython_lapack. The pointer is fetched on the first circle fit, never at import,
// and kept for the process.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "python/results.hpp"
#include "util/lapack.hpp"

namespace wayform::python {

// SciPy's dgesvd, or nullptr with ImportError set when SciPy cannot be loaded. A failed attempt
// is not remembered: a later call tries again.
Dgesvd* load_dgesvd();

// A core result computed with SciPy's dgesvd; empty when SciPy could not be loaded, with the
// ImportError set.
template <typename T>
struct WithLapack {
    std::optional<T> result;
};

// Runs `compute(dgesvd)` once SciPy's dgesvd is at hand. Called first thing in a core call, before
// the core's first interrupt poll, so while the call still holds the GIL that the import needs.
template <typename Compute>
auto with_dgesvd(Compute&& compute) -> WithLapack<std::invoke_result_t<Compute, Dgesvd*>> {
    Dgesvd* dgesvd = load_dgesvd();
    if (dgesvd == nullptr) {
        return {};
    }
    return {compute(dgesvd)};
}

template <typename T>
PyObject* to_python(WithLapack<T>&& value) {
    return value.result ? to_python(std::move(*value.result)) : nullptr;
}

}  // namespace wayform::python
