// The Python Path2D object and its borrow state.
//
// Protocol: each Python Path2D owns exactly one core record for its whole life. Every member
// borrows the record for the duration of its call: shared for reading (properties, repr and all
// methods but one), exclusive for add_associated_values, the one member that changes it. The
// borrow is taken before arguments are converted, and the record is computed on with the GIL
// released (see gil.hpp), so other threads may reach the record during a call:
// - a borrow that conflicts with another thread's waits, with the GIL released, until that one
//   ends (stoppably on the thread that handles signals); shared borrows of different threads run
//   at once. A waiting exclusive borrow holds back new shared borrows of other threads, so a
//   stream of readers cannot starve a writer.
// - a borrow that conflicts with one the same thread already holds is refused with RuntimeError
//   ("Already mutably borrowed" or "Already borrowed"): only Python code run by the thread's own
//   argument conversion (__float__, __index__, a sequence's __iter__) can ask for it, and waiting
//   would never end. Such code may still read the record (nested shared borrows).
#pragma once

#include <Python.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "path2d/path2d.hpp"

namespace wayform::python {

// Who holds a record, under its own lock (taken with or without the GIL, never waited for while
// holding it).
struct BorrowState {
    std::mutex mutex;
    std::condition_variable ended;  // notified when a borrow ends or a waiting writer gives up
    // Shared borrows in progress, or kExclusive while the exclusive borrow is held.
    std::int64_t borrows = 0;
    std::int64_t waiting_writers = 0;
    static constexpr std::int64_t kExclusive = -1;
};

struct PathObject {
    PyObject_HEAD Path2D path;
    BorrowState borrow_state;
};

enum class BorrowKind { kShared, kExclusive };

// Holds one borrow of a PathObject for its scope. Check it after construction: a refused borrow
// has set RuntimeError ("Already mutably borrowed" or "Already borrowed"); a wait stopped by a
// signal handler has set that handler's exception (KeyboardInterrupt).
class Borrow {
public:
    Borrow(PyObject* self, BorrowKind kind);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    Path2D& path() const { return object_->path; }

private:
    // This thread's borrow of `object`, if it holds one.
    static const Borrow* held_by_this_thread(const PathObject* object);

    PathObject* object_ = nullptr;
    BorrowKind kind_;
    // The borrow this thread took before this one, while this one lives.
    const Borrow* outer_ = nullptr;
};

// Creates the Path2D class (a heap type, not subclassable); nullptr with an exception on failure.
PyObject* create_path_type();

}  // namespace wayform::python
