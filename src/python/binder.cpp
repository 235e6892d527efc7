/*
 * Matches the arguments of a Python call to the parameter slots of a signature. Both
 * bind_arguments overloads clear the slots, store positional values from the left, place keywords
 * by name, and only then look for missing required parameters, since a keyword may supply one. The
 * slots hold borrowed pointers, so the caller's arguments must outlive them. The first failing
 * step leaves a Python exception set and ends the binding, possibly with some slots filled.
 * Conversion happens later, and wrap_conversion_error then adds the argument's name to a plain
 * TypeError.
 */
#include "python/binder.hpp"

#include <optional>
#include <string>
#include <vector>

#include "python/errors.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

std::string full_name(const ArgumentSpecView& signature) {
    std::string name(signature.class_name);
    name.append(".").append(signature.method_name).append("()");
    return name;
}

void raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
}

// The count is checked before anything is stored, so the loop cannot write past `bound`, which
// needs one slot per parameter.
bool bind_positional(const ArgumentSpecView& signature, PyObject* const* args, Py_ssize_t nargs,
                     std::span<PyObject*> bound) {
    const std::size_t given = static_cast<std::size_t>(nargs);
    const std::size_t n = signature.parameters.size();
    if (given > n) {
        std::string message = full_name(signature);
        // With 1 required of 3 parameters and 4 values given, the text reads "takes from 1 to 3
        // positional arguments but 4 were given"; with all 3 required it reads "takes 3".
        if (signature.required != n) {
            message += " takes from " + std::to_string(signature.required) + " to ";
        } else {
            message += " takes ";
        }
        message += std::to_string(n) + " positional arguments but " + std::to_string(given) +
                   (given == 1 ? " was given" : " were given");
        raise_type_error(message);
        return false;
    }
    for (std::size_t i = 0; i < given; ++i) {
        bound[i] = args[i];
    }
    return true;
}

// Sets TypeError with `prefix`, then the keyword name as it is (NUL characters and lone
// surrogates included, which a C string or UTF-8 cannot carry), then "'".
void raise_keyword_error(const std::string& prefix, PyObject* name) {
    PyRef message = PyRef::steal(PyUnicode_FromFormat("%s%U'", prefix.c_str(), name));
    if (message) {
        PyErr_SetObject(PyExc_TypeError, message.get());
    }
}

// The index of the parameter that keyword `name` names, the parameter count when it names
// none, or nothing with the Python error set.
std::optional<std::size_t> find_parameter(const ArgumentSpecView& signature, PyObject* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) {
        // A name with a lone surrogate has no UTF-8 form, so it names no parameter.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            return std::nullopt;
        }
        // The encoding error must go, because the caller raises its own TypeError for an unknown
        // keyword.
        PyErr_Clear();
        return signature.parameters.size();
    }
    // The explicit size keeps embedded NULs in the comparison, so a name such as "a\0b" does not
    // match parameter "a".
    const std::string_view key(utf8, static_cast<std::size_t>(size));
    std::size_t i = 0;
    while (i < signature.parameters.size() && signature.parameters[i] != key) {
        ++i;
    }
    return i;
}

bool bind_keyword(const ArgumentSpecView& signature, PyObject* name, PyObject* value,
                  std::span<PyObject*> bound) {
    const std::optional<std::size_t> i = find_parameter(signature, name);
    if (!i) {
        return false;
    }
    if (*i == signature.parameters.size()) {
        raise_keyword_error(full_name(signature) + " got an unexpected keyword argument '", name);
        return false;
    }
    // A filled slot means the parameter was already given, by position or by an earlier keyword.
    // This relies on the slots being cleared first.
    if (bound[*i] != nullptr) {
        raise_keyword_error(full_name(signature) + " got multiple values for argument '", name);
        return false;
    }
    bound[*i] = value;
    return true;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_name_list(const std::vector<std::string_view>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Three names get ", " before the second and ", and " before the third; two names get
            // only " and ".
            list += names.size() > 2 ? ", " : " ";
            if (i + 1 == names.size()) {
                list += "and ";
            }
        }
        list.append("'").append(names[i]).append("'");
    }
    return list;
}

bool check_required(const ArgumentSpecView& signature, Py_ssize_t nargs,
                    std::span<PyObject*> bound) {
    // Positional values fill slots from index 0 without gaps, so this many of them cover every
    // required parameter and the scan can be skipped.
    if (static_cast<std::size_t>(nargs) >= signature.required) {
        return true;
    }
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (bound[i] == nullptr) {
            missing.push_back(signature.parameters[i]);
        }
    }
    if (missing.empty()) {
        return true;
    }
    raise_type_error(full_name(signature) + " missing " + std::to_string(missing.size()) +
                     " required positional " +
                     (missing.size() == 1 ? "argument: " : "arguments: ") +
                     quoted_name_list(missing));
    return false;
}

// Callers may pass an uninitialized array, while the later steps read nullptr as "not given".
void clear(std::span<PyObject*> bound) {
    for (PyObject*& slot : bound) {
        slot = nullptr;
    }
}

}  // namespace

bool bind_arguments(const ArgumentSpecView& signature, const FastcallArguments& call,
                    std::span<PyObject*> bound) {
    clear(bound);
    // The raw count may carry the vectorcall offset flag in its top bit, which this masks off.
    const Py_ssize_t nargs = PyVectorcall_NARGS(call.nargs);
    if (!bind_positional(signature, call.args, nargs, bound)) {
        return false;
    }
    const Py_ssize_t nkw = call.kwnames == nullptr ? 0 : PyTuple_GET_SIZE(call.kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        // Keyword values follow the positional ones in the same array: with nargs 2, the second
        // keyword (k = 1) has its value at args[3].
        if (!bind_keyword(signature, PyTuple_GET_ITEM(call.kwnames, k), call.args[nargs + k],
                          bound)) {
            return false;
        }
    }
    return check_required(signature, nargs, bound);
}

bool bind_arguments(const ArgumentSpecView& signature, const TupleDictArguments& call,
                    std::span<PyObject*> bound) {
    clear(bound);
    const Py_ssize_t nargs = PyTuple_GET_SIZE(call.args);
    if (!bind_positional(signature, PySequence_Fast_ITEMS(call.args), nargs, bound)) {
        return false;
    }
    if (call.kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // PyDict_Next lends its references and needs the dict unchanged in size during the walk.
        while (PyDict_Next(call.kwargs, &position, &name, &value)) {
            if (!bind_keyword(signature, name, value, bound)) {
                return false;
            }
        }
    }
    return check_required(signature, nargs, bound);
}

void wrap_conversion_error(std::string_view name) {
    // PyErr_ExceptionMatches may only be called with an exception set, hence the order of the
    // tests. It also accepts subclasses, so the exact type is compared below.
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) {
        return;
    }
    PyRef original = fetch_raised_exception();
    if (Py_TYPE(original.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        // Only a plain TypeError is wrapped; subclasses keep their identity.
        restore_raised_exception(std::move(original));
        return;
    }
    PyRef text = PyRef::steal(PyObject_Str(original.get()));
    // When str() itself raises, that new exception stays set in place of the original.
    if (!text) {
        return;
    }
    const std::string prefix = "argument '" + std::string(name) + "': ";
    PyRef message = PyRef::steal(PyUnicode_FromFormat("%s%U", prefix.c_str(), text.get()));
    PyRef wrapped =
        message ? PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get())) : PyRef{};
    if (!wrapped) {
        return;
    }
    // PyException_GetCause returns a new reference and PyException_SetCause steals it, so no
    // release is needed here.
    if (PyObject* cause = PyException_GetCause(original.get())) {
        PyException_SetCause(wrapped.get(), cause);
    }
    PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

}  // namespace wayform::python
