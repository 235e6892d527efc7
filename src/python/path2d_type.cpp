// The Python class Path2D: constructor, properties, associated-value methods, repr.
#include <new>

#include "path2d/path_smoothing.hpp"
#include "python/call.hpp"
#include "python/path_object.hpp"
#include "python/selection_types.hpp"

namespace wayform::python {
namespace {

PyTypeObject* path_type = nullptr;

// ---- constructor --------------------------------------------------------------------------

Result<Path2D> make_path(std::optional<std::vector<Point>> points,
                         std::optional<std::vector<double>> x,
                         std::optional<std::vector<double>> y) {
    if (points && !x && !y) {
        return Path2D::from_points(std::move(*points));
    }
    if (!points && x && y) {
        return Path2D::from_coordinates(std::move(*x), std::move(*y));
    }
    return Error{ErrorKind::kTypeMismatch, "Create path either from points or coordinates"};
}

PyObject* path_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const ArgumentSpec<3> signature{"Path2D", "__new__", {"points", "x", "y"}, 0};
    return call_function(signature, TupleDictArguments{args, kwargs}, make_path,
                         defaults_to_none<std::vector<Point>>(),
                         defaults_to_none<std::vector<double>>(),
                         defaults_to_none<std::vector<double>>());
}

void path_dealloc(PyObject* self) {
    reinterpret_cast<PathObject*>(self)->path.~Path2D();
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* path_repr(PyObject* self) {
    return read_property<[](const Path2D& path) { return debug_text(path); }>(self, nullptr);
}

// ---- properties ---------------------------------------------------------------------------

template <auto Read>
constexpr PyGetSetDef property(const char* name) {
    return {name, read_property<Read>, nullptr, "", nullptr};
}

PyGetSetDef path_properties[] = {
    property<[](const Path2D& p) { return as_list(p.points()); }>("points"),
    property<[](const Path2D& p) { return as_array(p.points()); }>("points_np"),
    property<[](const Path2D& p) { return as_list(p.x()); }>("x"),
    property<[](const Path2D& p) { return as_array(p.x()); }>("x_np"),
    property<[](const Path2D& p) { return as_list(p.y()); }>("y"),
    property<[](const Path2D& p) { return as_array(p.y()); }>("y_np"),
    property<[](const Path2D& p) { return as_list(p.path_length_per_point()); }>(
        "path_length_per_point"),
    property<[](const Path2D& p) { return as_array(p.path_length_per_point()); }>(
        "path_length_per_point_np"),
    property<[](const Path2D& p) { return p.length(); }>("length"),
    property<[](const Path2D& p) { return as_list(p.orientation()); }>("orientation"),
    property<[](const Path2D& p) { return as_array(p.orientation()); }>("orientation_np"),
    property<[](const Path2D& p) { return as_list(p.unit_tangent_vector()); }>(
        "unit_tangent_vector"),
    property<[](const Path2D& p) { return as_array(p.unit_tangent_vector()); }>(
        "unit_tangent_vector_np"),
    property<[](const Path2D& p) { return as_list(p.curvature()); }>("curvature"),
    property<[](const Path2D& p) { return as_array(p.curvature()); }>("curvature_np"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- methods ------------------------------------------------------------------------------

PyObject* smoothed_path_elastic_band(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
    static const ArgumentSpec<2> signature{
        "Path2D", "smoothed_path_elastic_band", {"max_deviation", "elastic_band_type"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, double max_deviation, ElasticBandMethod method) {
            return smoothed_path_elastic_band(path, max_deviation, method);
        },
        required<double>(), defaults_to(ElasticBandMethod::kOrthogonalBounds));
}

PyObject* add_associated_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    static const ArgumentSpec<1> signature{"Path2D", "add_associated_values", {"values"}, 1};
    return call_method<BorrowKind::kExclusive>(
        self, signature, {args, nargs, kwnames},
        [](Path2D& path, std::vector<double> values) {
            return path.add_associated_values(std::move(values));
        },
        required<std::vector<double>>());
}

PyObject* associated_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    static const ArgumentSpec<1> signature{"Path2D", "associated_values", {"handle"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, Handle handle) { return as_list(path.associated_values(handle)); },
        required<Handle>());
}

PyObject* associated_value_np(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    static const ArgumentSpec<1> signature{"Path2D", "associated_value_np", {"handle"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, Handle handle) { return as_array(path.associated_values(handle)); },
        required<Handle>());
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef path_methods[] = {
    {"smoothed_path_elastic_band", fastcall_method<smoothed_path_elastic_band>(), kFastcall,
     "smoothed_path_elastic_band($self, max_deviation, elastic_band_type=...)\n--\n\n"
     "smoothed_path_elastic_band(max_deviation, "
     "elastic_band_type=ElasticBandMethod.OrthogonalBounds)\n"
     "\n"
     "Smooths the path with the elastic-band algorithm published in [1]. This needs a quadratic\n"
     "program to be solved, which wayform's own banded interior-point solver does [2].\n"
     "\n"
     "[1] S. Quinlan and O. Khatib, Elastic bands: connecting path planning and control, "
     "IEEE ICRA 1993, https://doi.org/10.1109/ROBOT.1993.291936\n"
     "[2] The elastic-band solver, docs/elastic-band-solver.md in the wayform sources\n"
     "\n"
     ":param max_deviation: Maximum deviation from the original path\n"
     ":param elastic_band_type: Type of constraining the deviation to the original path\n"
     "\n"
     ":type max_deviation: float\n"
     ":type elastic_band_type: ElasticBandType\n"
     "\n"
     ":returns: The smoothed path\n"
     ":rtype: Path2D"},
    {"add_associated_values", fastcall_method<add_associated_values>(), kFastcall,
     "add_associated_values($self, values)\n--\n\n"
     "add_associated_values(values)\n"
     "\n"
     "Adds an associated value.\n"
     "\n"
     ":param values: The values that should be added as associated to the path\n"
     "\n"
     ":type values: list[float]\n"
     "\n"
     ":returns: The handle for accessing the associated values again\n"
     ":rtype: int"},
    {"associated_values", fastcall_method<associated_values>(), kFastcall,
     "associated_values($self, handle)\n--\n\n"
     "associated_values(handle)\n"
     "\n"
     "Returns the respective associated values.\n"
     "\n"
     ":param handle: The handle of the associated values\n"
     "\n"
     ":type handle: int\n"
     "\n"
     ":returns: The associated values\n"
     ":rtype: list[float]"},
    // The first line of this doc spells the name with an "s"; callers' tooling reads it as is.
    {"associated_value_np", fastcall_method<associated_value_np>(), kFastcall,
     "associated_value_np($self, handle)\n--\n\n"
     "associated_values_np(handle)\n"
     "\n"
     "Returns the respective associated values.\n"
     "\n"
     ":param handle: The handle of the associated values\n"
     "\n"
     ":type handle: int\n"
     "\n"
     ":returns: The associated values\n"
     ":rtype: numpy.ndarray"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kPathDoc =
    "Path2D(points=None, x=None, y=None)\n--\n\n"
    "Path2D(points=None, x=None, y=None)\n"
    "\n"
    "Class storing a 2D path.\n"
    "\n"
    ":param points: List of points\n"
    ":param x: List of x coordinates\n"
    ":param y: List of y coordinates\n"
    "\n"
    ":type points: list[list[float]]\n"
    ":type x: list[float]\n"
    ":type y: list[float]";

PyType_Slot path_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(path_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(path_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(path_repr)},
    {Py_tp_doc, const_cast<char*>(kPathDoc)},
    {Py_tp_getset, path_properties},
    {Py_tp_methods, path_methods},
    {0, nullptr},
};

PyType_Spec path_spec = {
    "builtins.Path2D",
    static_cast<int>(sizeof(PathObject)),
    0,
    // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    path_slots,
};

}  // namespace

Borrow::Borrow(PyObject* self, BorrowKind kind) : kind_(kind) {
    auto* object = reinterpret_cast<PathObject*>(self);
    if (kind == BorrowKind::kShared) {
        if (object->borrows == PathObject::kExclusive) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            return;
        }
        ++object->borrows;
    } else {
        if (object->borrows != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
        object->borrows = PathObject::kExclusive;
    }
    object_ = object;
}

Borrow::~Borrow() {
    if (object_ == nullptr) {
        return;
    }
    if (kind_ == BorrowKind::kShared) {
        --object_->borrows;
    } else {
        object_->borrows = 0;
    }
}

PyObject* create_path_type() {
    PyObject* type = PyType_FromSpec(&path_spec);
    path_type = reinterpret_cast<PyTypeObject*>(Py_XNewRef(type));  // kept for the process
    return type;
}

PyObject* to_python(Path2D&& path) {
    PyObject* self = path_type->tp_alloc(path_type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    auto* object = reinterpret_cast<PathObject*>(self);
    new (&object->path) Path2D(std::move(path));
    object->borrows = 0;
    return self;
}

}  // namespace wayform::python
