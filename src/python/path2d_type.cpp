// The Python class Path2D: constructor, properties, methods, repr.
#include <new>

#include "path2d/path_error_detection.hpp"
#include "path2d/path_smoothing.hpp"
#include "path2d/projection.hpp"
#include "path2d/resampling.hpp"
#include "path2d/sub_path.hpp"
#include "python/call.hpp"
#include "python/lapack_loader.hpp"
#include "python/path_object.hpp"
#include "python/pickling.hpp"
#include "python/selection_types.hpp"

namespace wayform::python {
namespace {

// Set by create_path_type() and read by to_python(Path2D&&), which needs it for every new object;
// no path can be made before the class exists.
PyTypeObject* path_type = nullptr;

// ---- constructor --------------------------------------------------------------------------

Result<Path2D> make_path(std::optional<std::vector<Point>> points,
                         std::optional<std::vector<double>> x,
                         std::optional<std::vector<double>> y) {
    // Two of the eight combinations are accepted: points alone, or x and y together.
    // Path2D(x=[0.0]) and Path2D(points=p, x=a, y=b) both fall through to the error.
    if (points && !x && !y) {
        return Path2D::from_points(std::move(*points));
    }
    if (!points && x && y) {
        return Path2D::from_coordinates(std::move(*x), std::move(*y));
    }
    // This kind becomes a TypeError in raise_error().
    return Error{ErrorKind::kTypeMismatch, "Create path either from points or coordinates"};
}

// CPython takes the text up to the "--" line as __text_signature__ and what follows as __doc__,
// which is why the signature stands twice. The first line must begin with the class name directly
// followed by its parenthesis, or it is not recognised as a signature.
constexpr char path_doc[] =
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

// The type argument is ignored because the class cannot be subclassed, so to_python() can allocate
// path_type itself. No init slot is set either: the path is complete when this returns.
PyObject* path_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // No argument is required at this level, since which ones may go together is a question for
    // make_path. Path2D() thus passes the count and reaches make_path with three empty optionals.
    static const ArgumentSpec<3> signature{"Path2D", "__new__", {"points", "x", "y"}, 0};
    return call_function(signature, TupleDictArguments{args, kwargs}, make_path,
                         defaults_to_none<std::vector<Point>>(),
                         defaults_to_none<std::vector<double>>(),
                         defaults_to_none<std::vector<double>>());
}

// Undoes to_python(Path2D&&): the two members were built by placement new, so they are destroyed
// by hand, in reverse order. tp_free releases only the memory; without these calls whatever the
// members own would leak.
void path_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<PathObject*>(self);
    object->borrow_state.~BorrowState();
    object->path.~Path2D();
    // Fetched while self is still valid memory. The type's reference is dropped last because
    // tp_free is read from the type.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyObject* path_repr(PyObject* self) {
    // Goes through the same reader as the properties, so repr reaches the path in the way an
    // attribute read does. The null stands for the getter's closure, which a repr slot does not
    // receive.
    return read_property<[](const Path2D& path) { return debug_text(path); }>(self, nullptr);
}

// ---- properties ---------------------------------------------------------------------------

template <auto Read>
constexpr PyGetSetDef property(const char* name) {
    // Read is a template argument, so every property gets its own getter function and needs no
    // closure to tell it what to read. The null setter makes the attribute read-only: assigning to
    // it raises AttributeError.
    return {name, read_property<Read>, nullptr, "", nullptr};
}

// Binds two members of Path2D, one that counts and one that writes, in place of a reader that
// returns the values. Both must describe the same sequence with elements of type T: the tangents
// therefore pair unit_tangent_count with their writer and not size.
template <typename T, auto Count, auto Write>
constexpr PyGetSetDef array_property(const char* name) {
    return {name, read_array_property<T, Count, Write>, nullptr, "", nullptr};
}

// Sequences come in pairs, a list under the plain name and an array under the name with _np;
// length is a single number. The descriptors made from this table keep pointers into it, so it
// must live as long as the class. The all-null entry ends it, and new properties go before that.
PyGetSetDef path_properties[] = {
    property<[](const Path2D& p) { return as_list(p.points()); }>("points"),
    property<[](const Path2D& p) { return as_array(p.points()); }>("points_np"),
    property<[](const Path2D& p) { return as_list(p.x()); }>("x"),
    property<[](const Path2D& p) { return as_array(p.x()); }>("x_np"),
    property<[](const Path2D& p) { return as_list(p.y()); }>("y"),
    property<[](const Path2D& p) { return as_array(p.y()); }>("y_np"),
    property<[](const Path2D& p) { return as_list(p.path_length_per_point()); }>(
        "path_length_per_point"),
    array_property<double, &Path2D::size, &Path2D::copy_path_length_per_point>(
        "path_length_per_point_np"),
    property<[](const Path2D& p) { return p.length(); }>("length"),
    property<[](const Path2D& p) { return as_list(p.orientation()); }>("orientation"),
    property<[](const Path2D& p) { return as_array(p.orientation()); }>("orientation_np"),
    property<[](const Path2D& p) { return as_list(p.unit_tangent_vector()); }>(
        "unit_tangent_vector"),
    array_property<Point, &Path2D::unit_tangent_count, &Path2D::copy_unit_tangent_vector>(
        "unit_tangent_vector_np"),
    property<[](const Path2D& p) { return as_list(p.curvature()); }>("curvature"),
    array_property<double, &Path2D::size, &Path2D::copy_curvature>("curvature_np"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- methods ------------------------------------------------------------------------------

constexpr char index_from_point_doc[] =
    "index_from_point($self, point, epsilon=0.01)\n--\n\n"
    "index_from_point(point, epsilon=0.01)\n"
    "\n"
    "Returns the index of the nearest point on the path in front of the given point.\n"
    "If the point outside the path, None is returned\n"
    "\n"
    ":param point: Point of interest\n"
    ":param epsilon: The distance within two points are considered equal\n"
    "\n"
    ":type point: list[float]\n"
    ":type epsilon: float\n"
    "\n"
    ":returns: The index of the nearest point\n"
    ":rtype: Option[int]";

// Projects the point onto the path and keeps only the index of the projection.
PyObject* index_from_point(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    // The 1 is the number of arguments without a default and has to agree with the converters at
    // the end of the call: point is required, epsilon falls back to 0.01. The same default is
    // written out in the doc text, so a change touches both.
    static const ArgumentSpec<2> signature{"Path2D", "index_from_point", {"point", "epsilon"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, Point point, double epsilon) -> std::optional<std::uint64_t> {
            const std::optional<PathProjection> projection =
                nearest_projection(path, point, epsilon);
            // Absence needs a value of its own, as 0 is a valid index.
            if (!projection) {
                return std::nullopt;
            }
            return projection->index;
        },
        required<Point>(), defaults_to(0.01));
}

// The return type line reads "Option[int]" although the result is a float; callers'
// tooling reads the text as it stands.
constexpr char path_length_from_point_doc[] =
    "path_length_from_point($self, point, epsilon=0.01)\n--\n\n"
    "path_length_from_point(point, epsilon=0.01)\n"
    "\n"
    "Returns the path length from the first point to the given point.\n"
    "If the point outside the path, None is returned\n"
    "\n"
    ":param point: Point of interest\n"
    ":param epsilon: The distance within two points are considered equal\n"
    "\n"
    ":type point: list[float]\n"
    ":type epsilon: float\n"
    "\n"
    ":returns: The path length\n"
    ":rtype: Option[int]";

PyObject* path_length_from_point(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    static const ArgumentSpec<2> signature{
        "Path2D", "path_length_from_point", {"point", "epsilon"}, 1};
    // The core function is passed directly, without a lambda. The wayform:: prefix is needed:
    // inside this namespace the bare name means the binding being defined here, which hides the
    // core function.
    return call_method(self, signature, {args, nargs, kwnames}, wayform::path_length_from_point,
                       required<Point>(), defaults_to(0.01));
}

constexpr char sub_path_doc[] =
    "sub_path($self, start=None, end=None, epsilon=0.01)\n--\n\n"
    "sub_path(start=None, end=None, epsilon=0.01)\n"
    "\n"
    "Returns the sub path from start to end.\n"
    "If start is None, the path begins at the beginning.\n"
    "The same holds for end.\n"
    "The new path is not necessarily equidistant.\n"
    "\n"
    ":param start: Beginning of the sub path\n"
    ":param end: End of the sub path\n"
    ":param epsilon: The distance within two points are considered equal\n"
    "\n"
    ":type start: list[float]\n"
    ":type end: list[float]\n"
    ":type epsilon: float\n"
    "\n"
    ":returns: The sub path\n"
    ":rtype: Path2D";

PyObject* sub_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // All three arguments may be left out. sub_path() hands the core two empty optionals and 0.01,
    // while sub_path(end=p) leaves only start empty.
    static const ArgumentSpec<3> signature{"Path2D", "sub_path", {"start", "end", "epsilon"}, 0};
    return call_method(self, signature, {args, nargs, kwnames}, wayform::sub_path,
                       defaults_to_none<Point>(), defaults_to_none<Point>(), defaults_to(0.01));
}

constexpr char smoothed_path_chaikin_doc[] =
    "smoothed_path_chaikin($self, num_iterations)\n--\n\n"
    "smoothed_path_chaikin(num_iterations)\n"
    "\n"
    "Smoothes the path using the Chaikin's path smoothing algorithm.\n"
    "\n"
    ":param num_iterations: Number of iterations used for Chaikin's path smoothing algorithm.\n"
    "\n"
    ":type num_iterations: int\n"
    "\n"
    ":returns: The smoothed path\n"
    ":rtype: Path2D";

// The path comes in as const, so the receiver stays as it is and the smoothed path becomes a
// separate Python object.
PyObject* smoothed_path_chaikin(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    // The iteration count is the only argument and has no default, in agreement with the signature
    // in the doc text.
    static const ArgumentSpec<1> signature{
        "Path2D", "smoothed_path_chaikin", {"num_iterations"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, std::uint64_t num_iterations) {
            return wayform::smoothed_path_chaikin(path, num_iterations);
        },
        required<std::uint64_t>());
}

// About 160 degrees: only turns close to a reversal are suspicious by default.
constexpr double kDefaultSusAngle = 2.8;

// The two point-order methods share their one parameter and its default.
template <auto Operation>
PyObject* call_with_sus_angle(const ArgumentSpec<1>& signature, PyObject* self,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Operation is a template argument, so each core function gets its own instantiation and the
    // lambda's return type follows from it: indices for the detecting method, a path for the
    // repairing one. The doc texts of both methods spell the default as 2.8, so changing
    // kDefaultSusAngle means changing them too.
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, double sus_angle) { return Operation(path, sus_angle); },
        defaults_to(kDefaultSusAngle));
}

constexpr char detect_corrupted_point_order_doc[] =
    "detect_corrupted_point_order($self, sus_angle=2.8)\n--\n\n"
    "detect_corrupted_point_order(sus_angle=2.8)\n"
    "\n"
    "Returns the list of all indices where the path turns sharper than sus_angle.\n"
    "\n"
    ":param sus_angle: Every turn sharper than this angle is suspicious.\n"
    "\n"
    ":type sus_angle: float\n"
    "\n"
    ":returns: Indices of suspicious points\n"
    ":rtype: list[int]";

PyObject* detect_corrupted_point_order(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    // The specification stays with the method instead of moving into the shared helper because it
    // carries the method's own name.
    static const ArgumentSpec<1> signature{
        "Path2D", "detect_corrupted_point_order", {"sus_angle"}, 0};
    // Without the wayform:: prefix the template argument would name this very binding, whose
    // parameters do not fit a path and an angle.
    return call_with_sus_angle<wayform::detect_corrupted_point_order>(signature, self, args, nargs,
                                                                      kwnames);
}

constexpr char repair_corrupted_point_order_doc[] =
    "repair_corrupted_point_order($self, sus_angle=2.8)\n--\n\n"
    "repair_corrupted_point_order(sus_angle=2.8)\n"
    "\n"
    "Repairs corrupted point order by removing points that progress in the wrong direction.\n"
    "\n"
    ":param sus_angle: Every turn sharper than this angle is suspicious.\n"
    "\n"
    ":type sus_angle: float\n"
    "\n"
    ":returns: Repaired path\n"
    ":rtype: Path2D";

// Despite the verb, the receiver is not altered: the core gets it as const and the result is a new
// path, so callers must use the return value.
PyObject* repair_corrupted_point_order(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    static const ArgumentSpec<1> signature{
        "Path2D", "repair_corrupted_point_order", {"sus_angle"}, 0};
    return call_with_sus_angle<wayform::repair_corrupted_point_order>(signature, self, args, nargs,
                                                                      kwnames);
}

constexpr char compute_circle_fit_curvature_doc[] =
    "compute_circle_fit_curvature($self, max_rmse=0.15)\n--\n\n"
    "compute_circle_fit_curvature(max_rmse=0.15)\n"
    "\n"
    "Computes the curvature by decomposing the path into arc segments.\n"
    "\n"
    ":param max_rmse: The maximum RMSE (root mean squared error) that is not exceeded when\n"
    "                    fitting the arc segments\n"
    "\n"
    ":type max_rmse: float\n"
    "\n"
    ":returns: The curvature of the path\n"
    ":rtype: list[float]";

PyObject* compute_circle_fit_curvature(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    static const ArgumentSpec<1> signature{
        "Path2D", "compute_circle_fit_curvature", {"max_rmse"}, 0};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, double max_rmse) {
            // Has to stay the first step of the lambda. Loading the routine may import SciPy,
            // which needs the GIL, and the core's first interrupt check lets the GIL go. If
            // loading fails, the core function is not run and the empty WithLapack becomes a null
            // return with ImportError set.
            return with_dgesvd([&](Dgesvd* dgesvd) {
                // Capturing by reference is fine because with_dgesvd calls the inner lambda before
                // it returns, while path and max_rmse still exist.
                return wayform::compute_circle_fit_curvature(path, max_rmse, dgesvd);
            });
        },
        defaults_to(0.15));
}

constexpr char find_circle_segments_doc[] =
    "find_circle_segments($self, start, end, max_rmse=0.15)\n--\n\n"
    "find_circle_segments(start, end, max_rmse=0.15)\n"
    "\n"
    "Decomposes the path into its circle segments, such that the maximum\n"
    "RMSE (root mean squared error) is not exceeded.\n"
    "\n"
    ":param start: Index of point to start from\n"
    ":param end: Index of point to stop with\n"
    ":param max_rmse: Maximum RMSE\n"
    "\n"
    ":type start: int\n"
    ":type end: int\n"
    ":type max_rmse: float\n"
    "\n"
    ":returns: The list of arc segments\n"
    ":rtype: list[tuple[int, int, float]]";

PyObject* find_circle_segments(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    // The 2 covers start and end; only max_rmse has a default. find_circle_segments(0, 10)
    // therefore runs with start 0, end 10 and max_rmse 0.15.
    static const ArgumentSpec<3> signature{
        "Path2D", "find_circle_segments", {"start", "end", "max_rmse"}, 2};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, std::uint64_t start, std::uint64_t end, double max_rmse) {
            // Takes the same route as compute_circle_fit_curvature, so the first use of either
            // method may import SciPy and later ones reuse the stored pointer.
            return with_dgesvd([&](Dgesvd* dgesvd) {
                return wayform::find_circle_segments(path, start, end, max_rmse, dgesvd);
            });
        },
        required<std::uint64_t>(), required<std::uint64_t>(), defaults_to(0.15));
}

// The body names the first parameter "number_points"; callers' tooling reads it as is.
constexpr char resampled_path_doc[] =
    "resampled_path($self, resampling_method, resampling_type=..., epsilon=0.01)\n--\n\n"
    "resampled_path(resampling_method, resampling_type=InterpolationMethod.Linear, "
    "epsilon=0.01)\n"
    "\n"
    "Resamples the path equidistantly using the given interpolation method.\n"
    "\n"
    ":param number_points: Number of points of the resampled path\n"
    ":param resampling_type: Method of interpolation\n"
    ":param epsilon: The distance within two points are considered equal\n"
    "\n"
    ":type number_points: int\n"
    ":type resampling_type: ResamplingType\n"
    ":type epsilon: float\n"
    "\n"
    ":returns: Resampled path\n"
    ":rtype: Path2D";

PyObject* resampled_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    // Names here, lambda parameters and converters correspond by position, not by name: the
    // keyword resampling_type feeds the parameter called interpolation. Reordering one of the
    // three lists means reordering the others.
    static const ArgumentSpec<3> signature{
        "Path2D", "resampled_path", {"resampling_method", "resampling_type", "epsilon"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, ResamplingMethod method, InterpolationMethod interpolation,
           double epsilon) {
            return wayform::resampled_path(path, method, interpolation, epsilon);
        },
        required<ResamplingMethod>(), defaults_to(InterpolationMethod::kLinear), defaults_to(0.01));
}

constexpr char smoothed_path_elastic_band_doc[] =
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
    ":rtype: Path2D";

PyObject* smoothed_path_elastic_band(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
    // Only max_deviation is required. The band type defaults to kOrthogonalBounds, which the doc
    // text spells ElasticBandMethod.OrthogonalBounds.
    static const ArgumentSpec<2> signature{
        "Path2D", "smoothed_path_elastic_band", {"max_deviation", "elastic_band_type"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, double max_deviation, ElasticBandMethod method) {
            // The unqualified call still reaches the core function, because argument-dependent
            // lookup searches the namespace of the argument types. The binding of the same name
            // takes Python objects and does not match.
            return smoothed_path_elastic_band(path, max_deviation, method);
        },
        required<double>(), defaults_to(ElasticBandMethod::kOrthogonalBounds));
}

constexpr char add_associated_values_doc[] =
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
    ":rtype: int";

// The one method here that changes its path. It therefore asks for the exclusive borrow and takes
// a non-const reference, where the other methods use the default borrow kind and a const path. The
// returned handle is what associated_values and associated_value_np expect.
PyObject* add_associated_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    static const ArgumentSpec<1> signature{"Path2D", "add_associated_values", {"values"}, 1};
    return call_method<BorrowKind::kExclusive>(
        self, signature, {args, nargs, kwnames},
        [](Path2D& path, std::vector<double> values) {
            // The vector was converted for this call alone, so it can be moved into the path
            // without a second copy.
            return path.add_associated_values(std::move(values));
        },
        required<std::vector<double>>());
}

constexpr char associated_values_doc[] =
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
    ":rtype: list[float]";

PyObject* associated_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    static const ArgumentSpec<1> signature{"Path2D", "associated_values", {"handle"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, Handle handle) { return as_list(path.associated_values(handle)); },
        required<Handle>());
}

// The first line of this doc spells the name with an "s"; callers' tooling reads it as is.
constexpr char associated_value_np_doc[] =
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
    ":rtype: numpy.ndarray";

PyObject* associated_value_np(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    // The name is singular here and in the method table, unlike its list counterpart, and callers
    // depend on that spelling. Both places have to change together.
    static const ArgumentSpec<1> signature{"Path2D", "associated_value_np", {"handle"}, 1};
    return call_method(
        self, signature, {args, nargs, kwnames},
        [](const Path2D& path, Handle handle) { return as_array(path.associated_values(handle)); },
        required<Handle>());
}

// With these flags the interpreter passes positional and keyword values in one array; nargs counts
// the positional ones and kwnames holds the names of the rest. For index_from_point(p,
// epsilon=0.5), args holds p and 0.5, nargs is 1 and kwnames is ("epsilon",).
constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

// The interpreter chooses the calling form from the flags alone, so they must fit each function's
// parameters. copy_path serves two entries: its second argument is null when called as __copy__
// and the memo when called as __deepcopy__. The null entry ends the table, which must outlive the
// class because its method descriptors point into it.
PyMethodDef path_methods[] = {
    {"compute_circle_fit_curvature", fastcall_method<compute_circle_fit_curvature>(), kFastcall,
     compute_circle_fit_curvature_doc},
    {"find_circle_segments", fastcall_method<find_circle_segments>(), kFastcall,
     find_circle_segments_doc},
    {"resampled_path", fastcall_method<resampled_path>(), kFastcall, resampled_path_doc},
    {"smoothed_path_elastic_band", fastcall_method<smoothed_path_elastic_band>(), kFastcall,
     smoothed_path_elastic_band_doc},
    {"smoothed_path_chaikin", fastcall_method<smoothed_path_chaikin>(), kFastcall,
     smoothed_path_chaikin_doc},
    {"index_from_point", fastcall_method<index_from_point>(), kFastcall, index_from_point_doc},
    {"path_length_from_point", fastcall_method<path_length_from_point>(), kFastcall,
     path_length_from_point_doc},
    {"sub_path", fastcall_method<sub_path>(), kFastcall, sub_path_doc},
    {"detect_corrupted_point_order", fastcall_method<detect_corrupted_point_order>(), kFastcall,
     detect_corrupted_point_order_doc},
    {"repair_corrupted_point_order", fastcall_method<repair_corrupted_point_order>(), kFastcall,
     repair_corrupted_point_order_doc},
    {"add_associated_values", fastcall_method<add_associated_values>(), kFastcall,
     add_associated_values_doc},
    {"associated_values", fastcall_method<associated_values>(), kFastcall, associated_values_doc},
    {"associated_value_np", fastcall_method<associated_value_np>(), kFastcall,
     associated_value_np_doc},
    {"__reduce__", reduce_path, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nReturn state information for pickling."},
    {"__copy__", copy_path, METH_NOARGS, "__copy__($self, /)\n--\n\nReturn an independent copy."},
    {"__deepcopy__", copy_path, METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nReturn an independent copy."},
    {nullptr, nullptr, 0, nullptr},
};

// Slots left out are inherited from object. The entry with id 0 ends the list.
PyType_Slot path_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(path_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(path_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(path_repr)},
    {Py_tp_doc, const_cast<char*>(path_doc)},
    {Py_tp_getset, path_properties},
    {Py_tp_methods, path_methods},
    {0, nullptr},
};

// The text before the last dot becomes the class's __module__ and the rest its __name__. The
// immutable flag makes setting attributes on the class fail. Instances are not tracked by the
// cycle collector: if PathObject came to own Python objects that can refer back to it, the type
// would need the GC flag and a traverse slot.
PyType_Spec path_spec = {
    "builtins.Path2D",
    static_cast<int>(sizeof(PathObject)),
    0,
    // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    path_slots,
};

}  // namespace

// Ends with two references to the class: the returned one goes to the caller, where add_class
// takes it over, and the one in path_type is never given up. On failure both are nullptr and the
// exception from PyType_FromSpec is still set.
PyObject* create_path_type() {
    PyObject* type = PyType_FromSpec(&path_spec);
    path_type = reinterpret_cast<PyTypeObject*>(Py_XNewRef(type));  // kept for the process
    return type;
}

// Moves a core path into a new Python object, so the object owns its data and shares none with the
// path it was computed from.
PyObject* to_python(Path2D&& path) {
    // For a heap type the allocation also takes a reference to the type, which path_dealloc gives
    // back. The memory is zero-filled, but no C++ constructor has run in it yet.
    PyObject* self = path_type->tp_alloc(path_type, 0);
    if (self == nullptr) {
        return nullptr;
    }
    auto* object = reinterpret_cast<PathObject*>(self);
    // Both members must be constructed before the object can be released, because path_dealloc
    // destroys both without asking. A member added to PathObject needs its construction here and
    // its destructor call there.
    new (&object->path) Path2D(std::move(path));
    new (&object->borrow_state) BorrowState();
    return self;
}

}  // namespace wayform::python
