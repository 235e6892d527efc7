// The Python Path2D object and its borrow state.
//
// Protocol: each Python Path2D owns exactly one core record for its whole life. Every member
// borrows the record for the duration of its call: shared for reading (properties, repr and all
// methods but one), exclusive for add_associated_values, the one member that changes it. The
// borrow is taken before arguments are converted, so Python code run by a conversion (__float__,
// __index__, a sequence's __iter__) that touches the same path is refused with RuntimeError
// instead of seeing or changing a record in the middle of a call. The interpreter lock is held
// throughout, so only such re-entrant calls can ever meet a refusal.
#pragma once

#include <Python.h>

#include <cstdint>

#include "path2d/path2d.hpp"

namespace wayform::python {

struct PathObject {
    PyObject_HEAD Path2D path;
    // Shared borrows in progress, or kExclusive while the exclusive borrow is held.
    std::int64_t borrows;
    static constexpr std::int64_t kExclusive = -1;
};

enum class BorrowKind { kShared, kExclusive };

// Holds one borrow of a PathObject for its scope. Check it after construction: a refused borrow
// has set RuntimeError ("Already mutably borrowed" or "Already borrowed").
class Borrow {
public:
    Borrow(PyObject* self, BorrowKind kind);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    Path2D& path() const { return object_->path; }

private:
    PathObject* object_ = nullptr;
    BorrowKind kind_;
};

// Creates the Path2D class (a heap type, not subclassable); nullptr with an exception on failure.
PyObject* create_path_type();

}  // namespace wayform::python
