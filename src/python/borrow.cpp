// Borrows of a Path2D's record across threads (protocol in path_object.hpp).
#include "python/gil.hpp"
#include "python/path_object.hpp"

namespace wayform::python {
namespace {

// This thread's borrows, innermost first, linked through Borrow::outer_.
thread_local const Borrow* innermost_borrow = nullptr;

bool can_take(const BorrowState& state, BorrowKind kind) {
    if (kind == BorrowKind::kExclusive) {
        return state.borrows == 0;
    }
    return state.borrows != BorrowState::kExclusive && state.waiting_writers == 0;
}

void take(BorrowState& state, BorrowKind kind) {
    state.borrows = kind == BorrowKind::kShared ? state.borrows + 1 : BorrowState::kExclusive;
}

// Waits, with the GIL released, until the borrow can be taken and takes it; false with the
// exception set when a signal handler raised meanwhile.
bool wait_and_take(BorrowState& state, BorrowKind kind) {
    CoreScope scope;
    scope.let_go();
    std::unique_lock lock(state.mutex);
    const std::int64_t writer = kind == BorrowKind::kExclusive ? 1 : 0;
    state.waiting_writers += writer;
    while (!can_take(state, kind)) {
        if (state.ended.wait_for(lock, kSignalCheckInterval) == std::cv_status::no_timeout) {
            continue;
        }
        // The handlers need the GIL, which is never waited for under this lock.
        lock.unlock();
        const bool raised = scope.signal_raised();
        lock.lock();
        if (raised) {
            state.waiting_writers -= writer;
            state.ended.notify_all();  // readers held back by this writer may go on
            return false;
        }
    }
    state.waiting_writers -= writer;
    take(state, kind);
    return true;
}

}  // namespace

const Borrow* Borrow::held_by_this_thread(const PathObject* object) {
    for (const Borrow* borrow = innermost_borrow; borrow != nullptr; borrow = borrow->outer_) {
        if (borrow->object_ == object) {
            return borrow;
        }
    }
    return nullptr;
}

Borrow::Borrow(PyObject* self, BorrowKind kind) : kind_(kind) {
    auto* object = reinterpret_cast<PathObject*>(self);
    BorrowState& state = object->borrow_state;
    if (const Borrow* held = held_by_this_thread(object)) {
        if (kind == BorrowKind::kExclusive || held->kind_ == BorrowKind::kExclusive) {
            PyErr_SetString(PyExc_RuntimeError, kind == BorrowKind::kShared
                                                    ? "Already mutably borrowed"
                                                    : "Already borrowed");
            return;
        }
        // A nested read by this thread never waits, not even for a waiting writer, which waits
        // for this thread's outer borrow to end.
        const std::lock_guard lock(state.mutex);
        take(state, kind);
    } else {
        std::unique_lock lock(state.mutex);
        if (can_take(state, kind)) {
            take(state, kind);
        } else {
            lock.unlock();
            if (!wait_and_take(state, kind)) {
                return;
            }
        }
    }
    object_ = object;
    outer_ = innermost_borrow;
    innermost_borrow = this;
}

Borrow::~Borrow() {
    if (object_ == nullptr) {
        return;
    }
    innermost_borrow = outer_;
    BorrowState& state = object_->borrow_state;
    const std::lock_guard lock(state.mutex);
    state.borrows = kind_ == BorrowKind::kShared ? state.borrows - 1 : 0;
    if (state.borrows == 0) {
        state.ended.notify_all();
    }
}

}  // namespace wayform::python
