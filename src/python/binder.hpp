// Binding of Python call arguments to a method's parameters.
//
// Every parameter of every method can be passed by position or by keyword; the first
// `required` ones must be given. Errors read like the interpreter's own, with the full name
// "Class.method()".
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace wayform::python {

// Names and arity of one Python method or constructor.
struct ArgumentSpecView {
    std::string_view class_name;
    std::string_view method_name;
    std::span<const std::string_view> parameters;
    std::size_t required;
};

template <std::size_t N>
struct ArgumentSpec {
    std::string_view class_name;
    std::string_view method_name;
    std::array<std::string_view, N> parameters;
    std::size_t required;

    ArgumentSpecView view() const { return {class_name, method_name, parameters, required}; }
};

// Arguments as METH_FASTCALL | METH_KEYWORDS passes them: positional values, then the values of
// the keywords named in `kwnames`.
struct FastcallArguments {
    PyObject* const* args;
    Py_ssize_t nargs;
    PyObject* kwnames;
};

// Arguments as tp_new receives them: a tuple and an optional dict.
struct TupleDictArguments {
    PyObject* args;
    PyObject* kwargs;
};

// Fills `bound` (one borrowed reference or nullptr per parameter) from the call's arguments.
// Returns false with TypeError set when the arguments do not fit the signature.
bool bind_arguments(const ArgumentSpecView& signature, const FastcallArguments& call,
                    std::span<PyObject*> bound);
bool bind_arguments(const ArgumentSpecView& signature, const TupleDictArguments& call,
                    std::span<PyObject*> bound);

// Replaces a TypeError raised while converting argument `name` by one whose message starts
// "argument '<name>': ". Other exception types pass unchanged.
void wrap_conversion_error(std::string_view name);

}  // namespace wayform::python
