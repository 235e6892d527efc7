/*
 * Builds the Python classes for the method-selection values and moves those values between Python
 * and C++. The create functions run first: they make the heap types and store them in file-level
 * pointers, which the conversions, comparisons and pickling code below then read. On the way in,
 * the convert functions check an object against the stored type and copy its value out; on the way
 * back, to_python hands out the shared instance of an enumeration variant or allocates a new
 * resampling object. Pickling goes through __reduce__, which writes the class name and the value's
 * arguments, and restore_method, which finds the class by that name and passes the rest to it.
 */
#include "python/selection_types.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "python/call.hpp"
#include "python/errors.hpp"
#include "python/pickling.hpp"
#include "python/py_ref.hpp"

namespace wayform::python {
namespace {

// Every slot and getter below runs its body through firewall(), as the binder's entry points
// do, although none of these bodies can throw today: a later change that lets one throw must
// still not carry a C++ exception into the interpreter. The exceptions are tp_dealloc and the
// refusing tp_new, which only call the C API and so cannot throw.

// Instances of heap types hold a reference to their type, released with the instance.
void release_instance(PyObject* self) {
    // The type is read first because self is gone after tp_free, and released last because tp_free
    // itself is reached through it.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Adds a class attribute to a type that Python code cannot change (Py_TPFLAGS_IMMUTABLETYPE).
bool add_class_attribute(PyTypeObject* type, const char* name, PyObject* value) {
    // Writing to tp_dict goes round the attribute assignment that an immutable type refuses. The
    // dictionary takes its own reference, so the caller still owns value.
    if (PyDict_SetItemString(type->tp_dict, name, value) < 0) {
        return false;
    }
    // The interpreter caches attribute lookups per type. Without this call a lookup made before
    // the insertion could go on missing the new attribute, on this type or on its subclasses.
    PyType_Modified(type);
    return true;
}

// Returns a new reference, or nullptr with an exception set. With no base given the class derives
// from object.
PyTypeObject* new_type(PyType_Spec& type_spec, PyObject* base = nullptr) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&type_spec, base));
}

// The tp_new of classes whose instances only this module makes.
template <const char* const& Name>
PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", Name);
    return nullptr;
}

// ---- InterpolationMethod and ElasticBandMethod -------------------------------------------

struct EnumObject {
    // Doubles as the index into EnumClass::variants, so it must be 0 or 1. It is written once,
    // when create_enum_type makes the instance.
    PyObject_HEAD std::int64_t value;
};

// The Python face of a two-variant enumeration whose integer values are 0 and 1.
struct EnumClass {
    // Becomes the class's __name__, and is also the name that repr, conversion errors and pickles
    // use.
    const char* name;
    std::array<const char*, 2> variants;  // indexed by integer value
    // Stays nullptr until create_enum_type succeeds and then owns a reference. Conversions in both
    // directions read it, so the class must be created before any value is converted.
    PyTypeObject* type;
};

// The order of the names is a contract with the C++ enumeration: to_python casts an enumerator to
// an integer and uses it as the index here. Pickles store that integer too, so swapping two names
// would change what existing pickles mean.
EnumClass interpolation_method{"InterpolationMethod", {"Cubic", "Linear"}, nullptr};
EnumClass elastic_band_method{"ElasticBandMethod", {"SquareBounds", "OrthogonalBounds"}, nullptr};

// Reads the object without checking its class. Callers must know it is an instance of an
// enumeration class, either because it is the self of a slot or because they have tested its type.
std::int64_t enum_value(PyObject* self) { return reinterpret_cast<EnumObject*>(self)->value; }

// Gives the qualified variant name: value 1 of InterpolationMethod prints as
// InterpolationMethod.Linear.
template <EnumClass& Class>
PyObject* enum_repr(PyObject* self) {
    return firewall([&] {
        return PyUnicode_FromFormat("%s.%s", Class.name, Class.variants[enum_value(self)]);
    });
}

// Fills nb_int but the class has no nb_index, so int(x) works while the value cannot serve as a
// sequence index. compare_enum relies on this: a member of the other enumeration fails its
// PyIndex_Check and is not compared by number.
PyObject* enum_int(PyObject* self) {
    return firewall([&] { return PyLong_FromLongLong(enum_value(self)); });
}

// Handles == and != in one expression, so op must be one of the two. For unequal values and Py_NE,
// equal is false and op == Py_EQ is false; the two agree and the result is True.
PyObject* equality_result(bool equal, int op) { return PyBool_FromLong(equal == (op == Py_EQ)); }

// Equal to the same variant, or to an integer (anything with __index__ that fits in 64 bits)
// with the same value. Everything else is left to the interpreter, which then compares
// identities for == and != and refuses ordering.
PyObject* compare_enum(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // The exact type must match. Two variants that share the integer 0 but belong to different
    // enumerations do not get here, and end up unequal by identity.
    if (Py_TYPE(other) == Py_TYPE(self)) {
        return equality_result(enum_value(other) == enum_value(self), op);
    }
    if (!PyIndex_Check(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    PyRef index = PyRef::steal(PyNumber_Index(other));
    // PyLong_AsLongLong returns -1 both for failure and for the integer -1, so only the pending
    // exception tells them apart. A failed __index__ takes the same path through the -1 chosen
    // here. A genuine -1 goes on to the comparison and equals no variant, as their values are 0
    // and 1.
    const long long value = index ? PyLong_AsLongLong(index.get()) : -1;
    if (value == -1 && PyErr_Occurred()) {
        // Exceptions outside Exception, such as KeyboardInterrupt raised while __index__ ran, must
        // reach the caller and not be turned into "not comparable".
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            return nullptr;
        }
        PyErr_Clear();  // no 64-bit integer: not comparable
        Py_RETURN_NOTIMPLEMENTED;
    }
    return equality_result(value == enum_value(self), op);
}

// A value is pickled as its class name and what restores it: the integer value of an
// enumeration, the constructor arguments of a ResamplingMethod variant.
PyObject* class_name_of(PyTypeObject* type) {
    // Returns a new reference, or nullptr with an exception set. Both outcomes suit the N format
    // of Py_BuildValue, which takes over the reference and passes a failure on.
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
}
PyObject* class_name(PyObject* self) { return class_name_of(Py_TYPE(self)); }

PyObject* enum_reduce(PyObject* self, PyObject*) {
    return firewall([&] {
        // The tuple has the layout that restore_method reads, class name first:
        // ElasticBandMethod.OrthogonalBounds gives ("ElasticBandMethod", 1).
        return reduce_to(
            Restorer::kMethod,
            Py_BuildValue("(NL)", class_name(self), static_cast<long long>(enum_value(self))));
    });
}

// Python splits such a string at the "--" line: the part before it becomes __text_signature__, the
// part after it __doc__.
constexpr const char* kReduceDoc =
    "__reduce__($self, /)\n--\n\nReturn state information for pickling.";

PyMethodDef enum_methods[] = {
    {"__reduce__", enum_reduce, METH_NOARGS, kReduceDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    return firewall([&] { return compare_enum(self, other, op); });
}

// Makes the type, then its two instances, and publishes the type in Class.type as the last step.
// The function-local statics exist once per enumeration because each instantiation has its own.
template <EnumClass& Class>
PyObject* create_enum_type() {
    // There is no hash slot beside the comparison, and Python makes a type that defines only the
    // comparison unhashable. Variants therefore cannot be dictionary keys or set members.
    static PyType_Slot slots[] = {
        {Py_tp_methods, enum_methods},
        {Py_tp_new, reinterpret_cast<void*>(refuse_construction<Class.name>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release_instance)},
        {Py_tp_repr, reinterpret_cast<void*>(enum_repr<Class>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(enum_int)},
        {Py_tp_doc, const_cast<char*>("")},
        {0, nullptr},
    };
    // Static because the static spec below keeps a pointer into this string. Python splits the
    // name at its last dot, so __module__ is "builtins" and __name__ is the bare class name, which
    // find_restorable_class compares with.
    static std::string qualified = std::string("builtins.") + Class.name;
    static PyType_Spec type_spec = {qualified.c_str(), static_cast<int>(sizeof(EnumObject)), 0,
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyRef type = PyRef::steal(reinterpret_cast<PyObject*>(new_type(type_spec)));
    if (!type) {
        return nullptr;
    }
    auto* type_object = reinterpret_cast<PyTypeObject*>(type.get());
    // Each variant is one instance, made here once: every reference names the same object.
    for (std::size_t value = 0; value < Class.variants.size(); ++value) {
        // Allocates through tp_alloc because the type's own tp_new refuses every call.
        PyRef variant = PyRef::steal(type_object->tp_alloc(type_object, 0));
        if (!variant) {
            return nullptr;
        }
        reinterpret_cast<EnumObject*>(variant.get())->value = static_cast<std::int64_t>(value);
        // The type's dictionary keeps the instance alive; the reference held by variant is dropped
        // at the end of each round.
        if (!add_class_attribute(type_object, Class.variants[value], variant.get())) {
            return nullptr;
        }
    }
    // Two references leave this function: one stays in Class.type for the conversions, the other
    // goes to the caller. A failure above returns before this point and leaves Class.type
    // unchanged.
    Class.type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type.get()));
    return type.release();
}

// The one instance that stands for a variant: the class attribute.
PyObject* variant_instance(const EnumClass& Class, std::int64_t value) {
    // Returns a new reference to the shared object. The value indexes the array without a range
    // check, so it must be 0 or 1. The lookup cannot find a replaced attribute, since Python code
    // cannot assign to an immutable type.
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Class.type), Class.variants[value]);
}

// Accepts instances of the class only. An integer is refused even though it may compare equal to a
// variant. On failure out is left untouched and an exception is set.
template <typename Value>
bool convert_enum(PyObject* object, const EnumClass& Class, Value& out) {
    if (!PyObject_TypeCheck(object, Class.type)) {
        raise_downcast_error(object, Class.name);
        return false;
    }
    out = static_cast<Value>(enum_value(object));
    return true;
}

// ---- ResamplingMethod ---------------------------------------------------------------------

struct ResamplingObject {
    PyObject_HEAD ResamplingMethod value;
};

constexpr const char* kResamplingMethod = "ResamplingMethod";
// Set by create_resampling_method_type. It is the base given to the variant classes and the type
// that comparison and conversion test against.
PyTypeObject* resampling_method_type = nullptr;
// Indexed by the variant's alternative in ResamplingMethod.
std::array<PyTypeObject*, 2> resampling_variant_types = {nullptr, nullptr};

// The reference points into the Python object, so it is valid only while the caller keeps self
// alive.
const ResamplingMethod& resampling_value(PyObject* self) {
    return reinterpret_cast<ResamplingObject*>(self)->value;
}

PyObject* resampling_richcompare(PyObject* self, PyObject* other, int op) {
    return firewall([&]() -> PyObject* {
        // The test uses the base class, so objects of the two variant classes are comparable with
        // each other. They hold different alternatives and so come out unequal, whatever their
        // numbers are.
        if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, resampling_method_type)) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        return equality_result(resampling_value(self) == resampling_value(other), op);
    });
}

// The signature stands twice on purpose: Python strips the first one into __text_signature__, and
// the second remains in the text of __doc__.
constexpr char by_number_points_doc[] =
    "by_number_points(number_points)\n--\n\n"
    "by_number_points(number_points)\n"
    "\n"
    "The path will be equidistantly resampled using the given number of points.\n"
    "\n"
    ":param number_points: Number of points\n"
    "\n"
    ":type number_points: int\n"
    "\n"
    ":returns: The resampling method\n"
    ":rtype: ResamplingMethod";

PyObject* by_number_points(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The trailing 1 agrees with the single required() reader passed below. In
    // by_sampling_distance it is also 1, as drop_last has a default there, and in
    // new_by_sampling_distance it is 2.
    static const ArgumentSpec<1> signature{
        kResamplingMethod, "by_number_points", {"number_points"}, 1};
    return call_function(
        signature, FastcallArguments{args, nargs, kwnames},
        [](std::uint64_t n) { return ResamplingMethod{ByNumberPoints{n}}; },
        required<std::uint64_t>());
}

// Shared by the static factory and the class constructor, so both build the value in the same way
// and differ only in which arguments they demand.
ResamplingMethod sampling_distance_method(double distance, bool drop_last) {
    return BySamplingDistance{distance, drop_last};
}

constexpr char by_sampling_distance_doc[] =
    "by_sampling_distance(sampling_distance, drop_last=True)\n--\n\n"
    "by_sampling_distance(sampling_distance, drop_last=True)\n"
    "\n"
    "The path will be resampled using the given sampling_distance.\n"
    "The distance between the last and second last point will differ from sampling distance.\n"
    "Setting drop_last=True will omit the last point.\n"
    "\n"
    ":param sampling_distance: Sampling distance\n"
    ":param drop_last: Omits the last point when true.\n"
    "\n"
    ":type sampling_distance: float\n"
    ":type drop_last: bool\n"
    "\n"
    ":returns: The resampling method\n"
    ":rtype: ResamplingMethod";

// Here drop_last may be left out and is then true, so by_sampling_distance(0.5) is complete. The
// constructor of the variant class requires both arguments.
PyObject* by_sampling_distance(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const ArgumentSpec<2> signature{
        kResamplingMethod, "by_sampling_distance", {"sampling_distance", "drop_last"}, 1};
    return call_function(signature, FastcallArguments{args, nargs, kwnames},
                         sampling_distance_method, required<double>(), defaults_to(true));
}

// Writes the arguments in the order the variant class's constructor takes them, because restoring
// calls that constructor. A distance of 0.5 with drop_last set gives
// ("ResamplingMethod_BySamplingDistance", 0.5, True). A new field must be added in both places.
PyObject* reduce_resampling_value(PyObject* self) {
    const ResamplingMethod& value = resampling_value(self);
    PyObject* state;
    if (const auto* count = std::get_if<ByNumberPoints>(&value)) {
        // The K format reads an unsigned long long from the variable arguments, hence the exact
        // cast.
        state = Py_BuildValue("(NK)", class_name(self),
                              static_cast<unsigned long long>(count->number_points));
    } else {
        const auto& distance = std::get<BySamplingDistance>(value);
        // The second N hands the new reference from PyBool_FromLong over to the tuple, so nothing
        // is left to release here.
        state = Py_BuildValue("(NdN)", class_name(self), distance.sampling_distance,
                              PyBool_FromLong(distance.drop_last));
    }
    return reduce_to(Restorer::kMethod, state);
}

PyObject* resampling_reduce(PyObject* self, PyObject*) {
    return firewall([&] { return reduce_resampling_value(self); });
}

// Static methods can be called on the class itself, which matters because ResamplingMethod refuses
// to be instantiated.
constexpr int kStaticFastcall = METH_STATIC | METH_FASTCALL | METH_KEYWORDS;

PyMethodDef resampling_methods[] = {
    {"__reduce__", resampling_reduce, METH_NOARGS, kReduceDoc},
    {"by_number_points", fastcall_method<by_number_points>(), kStaticFastcall,
     by_number_points_doc},
    {"by_sampling_distance", fastcall_method<by_sampling_distance>(), kStaticFastcall,
     by_sampling_distance_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Comparison and __reduce__ are defined once here and inherited by both variant classes. Since
// __reduce__ takes the name from the object's actual type, the pickle still names the variant
// class.
PyType_Slot resampling_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction<kResamplingMethod>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(release_instance)},
    {Py_tp_richcompare, reinterpret_cast<void*>(resampling_richcompare)},
    {Py_tp_methods, resampling_methods},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

// The base class is subclassable so that the two variant classes can derive from it.
PyType_Spec resampling_spec = {
    "builtins.ResamplingMethod", static_cast<int>(sizeof(ResamplingObject)), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, resampling_slots};

// ---- the variant classes ------------------------------------------------------------------

PyObject* new_by_number_points(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const ArgumentSpec<1> signature{
        "ResamplingMethod_ByNumberPoints", "__new__", {"number_points"}, 1};
    return call_function(
        signature, TupleDictArguments{args, kwargs},
        [](std::uint64_t n) { return ResamplingMethod{ByNumberPoints{n}}; },
        required<std::uint64_t>());
}

PyObject* new_by_sampling_distance(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const ArgumentSpec<2> signature{
        "ResamplingMethod_BySamplingDistance", "__new__", {"sampling_distance", "drop_last"}, 2};
    return call_function(signature, TupleDictArguments{args, kwargs}, sampling_distance_method,
                         required<double>(), required<bool>());
}

// std::get throws if the instance's class and its alternative ever disagreed.
template <typename Variant>
const Variant& variant_of(PyObject* self) {
    return std::get<Variant>(resampling_value(self));
}

PyObject* get_number_points(PyObject* self, void*) {
    return firewall([&] {
        return PyLong_FromUnsignedLongLong(variant_of<ByNumberPoints>(self).number_points);
    });
}
PyObject* get_sampling_distance(PyObject* self, void*) {
    return firewall(
        [&] { return PyFloat_FromDouble(variant_of<BySamplingDistance>(self).sampling_distance); });
}
PyObject* get_drop_last(PyObject* self, void*) {
    return firewall(
        [&] { return PyBool_FromLong(variant_of<BySamplingDistance>(self).drop_last); });
}

// The null setters make the attributes read-only, so Python code cannot change a resampling value
// once it is made.
PyGetSetDef by_number_points_properties[] = {
    {"number_points", get_number_points, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef by_sampling_distance_properties[] = {
    {"sampling_distance", get_sampling_distance, nullptr, "", nullptr},
    {"drop_last", get_drop_last, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_tp_new has to be given here, or the class would inherit the refusing constructor of
// ResamplingMethod.
PyType_Slot by_number_points_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(new_by_number_points)},
    {Py_tp_getset, by_number_points_properties},
    {Py_tp_doc, const_cast<char*>("ResamplingMethod_ByNumberPoints(number_points)\n--\n\n")},
    {0, nullptr},
};
PyType_Slot by_sampling_distance_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(new_by_sampling_distance)},
    {Py_tp_getset, by_sampling_distance_properties},
    {Py_tp_doc, const_cast<char*>(
                    "ResamplingMethod_BySamplingDistance(sampling_distance, drop_last)\n--\n\n")},
    {0, nullptr},
};

// An instance size of 0 means the size is inherited from the base, so both variant classes share
// the layout of ResamplingObject. The casts in resampling_value and to_python depend on that.
PyType_Spec by_number_points_spec = {"builtins.ResamplingMethod_ByNumberPoints", 0, 0,
                                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                                     by_number_points_slots};
PyType_Spec by_sampling_distance_spec = {"builtins.ResamplingMethod_BySamplingDistance", 0, 0,
                                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                                         by_sampling_distance_slots};

// ---- restoring pickled values -----------------------------------------------------------

// The variant of an enumeration named by its integer value, as int() gives it.
template <typename Value, EnumClass& Class>
PyObject* restore_enum(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const ArgumentSpec<1> signature{Class.name, "_restore_method", {"value"}, 1};
    return call_function(
        signature, FastcallArguments{args, nargs, kwnames},
        [](std::uint64_t value) -> Result<Value> {
            // Checked before the cast because variant_instance would index the two names with the
            // value unchecked. A pickle with value 2 for InterpolationMethod gets the error
            // "InterpolationMethod has no variant with value 2".
            if (value >= Class.variants.size()) {
                return Error{ErrorKind::kInvalidValue, std::string(Class.name) +
                                                           " has no variant with value " +
                                                           std::to_string(value)};
            }
            return static_cast<Value>(value);
        },
        required<std::uint64_t>());
}

// A variant of ResamplingMethod, made by its class's own constructor.
template <std::size_t Alternative>
PyObject* restore_resampling_variant(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The array is read at call time, so the class must have been created by then. Positional and
    // keyword arguments pass through unchanged and meet the same checks as a direct call from
    // Python.
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(resampling_variant_types[Alternative]),
                               args, static_cast<std::size_t>(nargs), kwnames);
}

struct RestorableClass {
    // A reference to the pointer and not a copy: the table is set up while the types are still
    // nullptr, and the create functions fill them in later. A copied pointer would stay nullptr.
    PyTypeObject* const& type;
    // Receives the arguments that follow the class name and returns a new reference, or nullptr
    // with an exception set.
    PyObject* (*restore)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
};

const std::array<RestorableClass, 4> restorable_classes = {{
    {interpolation_method.type, restore_enum<InterpolationMethod, interpolation_method>},
    {elastic_band_method.type, restore_enum<ElasticBandMethod, elastic_band_method>},
    {resampling_variant_types[0], restore_resampling_variant<0>},
    {resampling_variant_types[1], restore_resampling_variant<1>},
}};

// The class of `restorable_classes` whose __name__ is `name`, or nullptr with an exception set.
const RestorableClass* find_restorable_class(PyObject* name) {
    // PyUnicode_Compare below needs two str objects, so anything else is turned away first.
    if (!PyUnicode_Check(name)) {
        raise_downcast_error(name, "str");
        return nullptr;
    }
    // The loop asks each type for its __name__, so all the classes in the table must exist before
    // anything is unpickled.
    for (const RestorableClass& candidate : restorable_classes) {
        PyRef candidate_name = PyRef::steal(class_name_of(candidate.type));
        if (!candidate_name) {
            return nullptr;
        }
        if (PyUnicode_Compare(candidate_name.get(), name) == 0) {
            return &candidate;
        }
    }
    PyErr_Format(PyExc_ValueError, "'%U' is no method-selection class of wayform", name);
    return nullptr;
}

struct VariantClass {
    PyType_Spec* signature;
    const char* attribute;              // the name under ResamplingMethod
    std::array<const char*, 2> fields;  // __match_args__, nullptr-terminated
};

// Needs resampling_method_type to be set, as it is both the base and the class that receives the
// attribute. Returns a reference the caller owns, or nullptr with an exception set.
PyTypeObject* create_variant_type(const VariantClass& variant) {
    PyRef type = PyRef::steal(reinterpret_cast<PyObject*>(
        new_type(*variant.signature, reinterpret_cast<PyObject*>(resampling_method_type))));
    if (!type) {
        return nullptr;
    }
    auto* type_object = reinterpret_cast<PyTypeObject*>(type.get());
    // __match_args__ lets a match statement bind fields by position, as in case
    // ResamplingMethod.BySamplingDistance(distance, drop). A null second field selects the
    // one-element tuple.
    PyRef match_args = PyRef::steal(
        variant.fields[1] == nullptr ? Py_BuildValue("(s)", variant.fields[0])
                                     : Py_BuildValue("(ss)", variant.fields[0], variant.fields[1]));
    // The steps run in order and stop at the first failure, so the variant becomes visible under
    // ResamplingMethod only once its __match_args__ is in place. The attribute name is the short
    // one, ByNumberPoints, while __name__ is ResamplingMethod_ByNumberPoints.
    if (!match_args || !add_class_attribute(type_object, "__match_args__", match_args.get()) ||
        !add_class_attribute(resampling_method_type, variant.attribute, type.get())) {
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace

PyObject* create_interpolation_method_type() { return create_enum_type<interpolation_method>(); }
PyObject* create_elastic_band_method_type() { return create_enum_type<elastic_band_method>(); }

PyObject* create_resampling_method_type() {
    PyRef base = PyRef::steal(reinterpret_cast<PyObject*>(new_type(resampling_spec)));
    if (!base) {
        return nullptr;
    }
    // Must come before the loop, since create_variant_type reads this pointer. It borrows the
    // reference held by base until the increment near the end.
    resampling_method_type = reinterpret_cast<PyTypeObject*>(base.get());
    // The order follows the variants' alternatives in ResamplingMethod.
    const std::array<VariantClass, 2> variants = {{
        {&by_number_points_spec, "ByNumberPoints", {"number_points", nullptr}},
        {&by_sampling_distance_spec, "BySamplingDistance", {"sampling_distance", "drop_last"}},
    }};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // Slot i must match the alternative's index, because to_python selects the class with
        // method.index() and the restore table uses the same numbers.
        resampling_variant_types[i] = create_variant_type(variants[i]);
        if (resampling_variant_types[i] == nullptr) {
            return nullptr;
        }
    }
    Py_INCREF(base.get());  // the module keeps one reference, this file another
    return base.release();
}

bool convert_interpolation_method(PyObject* object, InterpolationMethod& out) {
    return convert_enum(object, interpolation_method, out);
}

bool convert_elastic_band_method(PyObject* object, ElasticBandMethod& out) {
    return convert_enum(object, elastic_band_method, out);
}

bool convert_resampling_method(PyObject* object, ResamplingMethod& out) {
    if (!PyObject_TypeCheck(object, resampling_method_type)) {
        raise_downcast_error(object, kResamplingMethod);
        return false;
    }
    // Copies the value, so the result does not depend on the Python object's lifetime.
    out = resampling_value(object);
    return true;
}

PyObject* restore_method(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return firewall([&]() -> PyObject* {
        // nargs counts positional arguments only, so a class name given by keyword is reported as
        // missing too.
        if (nargs < 1) {
            PyErr_SetString(PyExc_TypeError,
                            "wayform._restore_method() missing its first argument, the class name");
            return nullptr;
        }
        const RestorableClass* restorable = find_restorable_class(args[0]);
        // Keyword values follow the positional ones in the same array, so stepping past the name
        // keeps them aligned with kwnames. For ("InterpolationMethod", value=1), nargs is 1; the
        // restorer gets a pointer to the 1, a count of 0 and the unchanged keyword names.
        return restorable == nullptr ? nullptr : restorable->restore(args + 1, nargs - 1, kwnames);
    });
}

// Returns a new reference to the one shared instance, so results for the same method are identical
// objects in Python and can be tested with "is".
PyObject* to_python(InterpolationMethod method) {
    return variant_instance(interpolation_method, static_cast<std::int64_t>(method));
}

PyObject* to_python(ElasticBandMethod method) {
    return variant_instance(elastic_band_method, static_cast<std::int64_t>(method));
}

// Allocates a fresh object on each call, unlike the enumerations, so equal results are equal under
// == but are not the same object. It goes straight to tp_alloc, past the argument parsing of the
// class's constructor.
PyObject* to_python(const ResamplingMethod& method) {
    PyTypeObject* type = resampling_variant_types[method.index()];
    PyObject* self = type->tp_alloc(type, 0);
    if (self != nullptr) {
        reinterpret_cast<ResamplingObject*>(self)->value = method;
    }
    return self;
}

}  // namespace wayform::python
