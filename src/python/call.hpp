// The one sequence every Python entry point runs: bind the arguments to the signature, borrow the
// receiver, convert the arguments in parameter order, call the core (inside a CoreScope: without
// the GIL once the call proves long, see gil.hpp), convert the result. A
// method is then a signature, a list of typed parameters and a call into the core.
#pragma once

#include <Python.h>

#include <array>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/binder.hpp"
#include "python/converters.hpp"
#include "python/errors.hpp"
#include "python/gil.hpp"
#include "python/path_object.hpp"
#include "python/py_ref.hpp"
#include "python/results.hpp"

namespace wayform::python {

// One parameter's C++ type and its default; no default means the argument is required.
template <typename T>
struct Parameter {
    std::optional<T> default_value;
};

template <typename T>
Parameter<T> required() {
    return {};
}
template <typename T>
Parameter<T> defaults_to(T value) {
    return {std::move(value)};
}
// A parameter whose default is None; an explicit None counts as absent too.
template <typename T>
Parameter<std::optional<T>> defaults_to_none() {
    return {std::optional<T>{}};
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
bool convert_argument(PyObject* object, std::string_view name, const Parameter<T>& parameter,
                      T& out) {
    if (object == nullptr) {
        out = *parameter.default_value;  // absent: the default, never converted
        return true;
    }
    bool converted;
    if constexpr (IsOptional<T>::value) {
        if (object == Py_None) {
            out.reset();
            return true;
        }
        converted = Converter<typename T::value_type>::convert(object, out.emplace());
    } else {
        converted = Converter<T>::convert(object, out);
    }
    if (!converted) {
        wrap_conversion_error(name);
    }
    return converted;
}

// Converts the bound arguments in parameter order, stopping at the first refusal.
template <std::size_t N, typename... T, std::size_t... I>
bool convert_arguments(const ArgumentSpec<N>& signature, const std::array<PyObject*, N>& bound,
                       std::tuple<T...>& values, std::index_sequence<I...>,
                       const Parameter<T>&... parameters) {
    return (convert_argument(bound[I], signature.parameters[I], parameters, std::get<I>(values)) &&
            ...);
}

// A call without a receiver: constructors and static methods.
template <std::size_t N, typename Arguments, typename Body, typename... T>
PyObject* call_function(const ArgumentSpec<N>& signature, const Arguments& call, Body&& body,
                        const Parameter<T>&... parameters) {
    static_assert(sizeof...(T) == N, "one typed parameter per name in the signature");
    return firewall([&]() -> PyObject* {
        std::array<PyObject*, N> bound;
        if (!bind_arguments(signature.view(), call, bound)) {
            return nullptr;
        }
        std::tuple<T...> values;
        if (!convert_arguments(signature, bound, values, std::index_sequence_for<T...>{},
                               parameters...)) {
            return nullptr;
        }
        return to_python(run_core([&] { return std::apply(body, std::move(values)); }));
    });
}

// A call of a Path2D method: `body` receives the record (const for a shared borrow) and the
// converted arguments.
template <BorrowKind Kind = BorrowKind::kShared, std::size_t N, typename Body, typename... T>
PyObject* call_method(PyObject* self, const ArgumentSpec<N>& signature,
                      const FastcallArguments& call, Body&& body,
                      const Parameter<T>&... parameters) {
    static_assert(sizeof...(T) == N, "one typed parameter per name in the signature");
    return firewall([&]() -> PyObject* {
        std::array<PyObject*, N> bound;
        if (!bind_arguments(signature.view(), call, bound)) {
            return nullptr;
        }
        Borrow borrow(self, Kind);
        if (!borrow) {
            return nullptr;
        }
        std::tuple<T...> values;
        if (!convert_arguments(signature, bound, values, std::index_sequence_for<T...>{},
                               parameters...)) {
            return nullptr;
        }
        using Record = std::conditional_t<Kind == BorrowKind::kShared, const Path2D&, Path2D&>;
        Record path = borrow.path();
        return to_python(run_core([&] {
            return std::apply(
                [&](auto&&... arguments) { return body(path, std::move(arguments)...); }, values);
        }));
    });
}

// Calls `body(path)` (a new reference or nullptr with an exception set) under a shared borrow
// of the receiver, inside the firewall.
template <typename Body>
PyObject* with_shared_path(PyObject* self, Body&& body) {
    return firewall([&]() -> PyObject* {
        Borrow borrow(self, BorrowKind::kShared);
        if (!borrow) {
            return nullptr;
        }
        const Path2D& path = borrow.path();
        return body(path);
    });
}

// A read-only property: a shared borrow around `Read(path)`.
template <auto Read>
PyObject* read_property(PyObject* self, void*) {
    return with_shared_path(
        self, [](const Path2D& path) { return to_python(run_core([&] { return Read(path); })); });
}

// A read-only property whose new array (path.*Write)(out) fills in place, out being a span of
// (path.*Count)() entries of type T: lets a first read compute straight into the array.
template <typename T, auto Count, auto Write>
PyObject* read_array_property(PyObject* self, void*) {
    return with_shared_path(self, [](const Path2D& path) -> PyObject* {
        const std::size_t count = (path.*Count)();
        PyRef array = PyRef::steal(new_unfilled_array<T>(count));
        if (!array) {
            return nullptr;
        }
        const std::span<T> out(static_cast<T*>(array_data(array.get())), count);
        run_core([&] { (path.*Write)(out); });
        return array.release();
    });
}

// Adapts a fastcall member function to the PyMethodDef slot type.
template <PyObject* (*Method)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
constexpr PyCFunction fastcall_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Method));
}

}  // namespace wayform::python
