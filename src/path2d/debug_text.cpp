/*
 * Renders a path as nested text by handing each field to an overloaded append_value, which
 * recurses from lists through their entries down to single numbers. Cached results are only peeked
 * at, so printing does not compute path lengths, headings, tangents or curvature.
 */
#include <string>

#include "path2d/path2d.hpp"
#include "util/float_format.hpp"

namespace wayform {
namespace {

void append_value(std::string& out, double value) { append_float(out, value); }

void append_value(std::string& out, const Point& p) {
    out.push_back('[');
    append_float(out, p.x);
    out.append(", ");
    append_float(out, p.y);
    out.push_back(']');
}

// Needs the overload for double declared above it: double belongs to no namespace, so a call on it
// finds only functions already visible here.
template <typename T>
void append_value(std::string& out, const std::vector<T>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out.append(", ");
        }
        append_value(out, list[i]);
    }
    out.push_back(']');
}

template <typename T>
void append_value(std::string& out, const Cached<T>& cache) {
    out.append("Cached(");
    if (const std::vector<T>* list = cache.peek()) {
        append_value(out, *list);
    } else {
        out.append("<not computed>");
    }
    out.push_back(')');
}

template <typename T>
void append_field(std::string& out, const char* name, const T& value, bool last = false) {
    out.append(name);
    out.append(": ");
    append_value(out, value);
    if (!last) {
        out.append(", ");
    }
}

}  // namespace

std::string debug_text(const Path2D& path) {
    std::string out = "Path2D { path: Path2D { ";
    append_field(out, "points", path.points_);
    // Shown as plain lists whether given or not yet copied out of the points.
    append_field(out, "x", path.x());
    // Unlike the peeked fields below, reading x() and y() fills their caches, so tangents or
    // curvature computed later read the lists instead of the points.
    append_field(out, "y", path.y());
    append_field(out, "path_length_per_point", path.path_length_per_point_);
    append_field(out, "orientation", path.orientation_);
    append_field(out, "unit_tangent_vector", path.unit_tangent_vector_);
    append_field(out, "curvature", path.curvature_);
    append_field(out, "associated_values", path.associated_values_, /*last=*/true);
    out.append(" } }");
    return out;
}

}  // namespace wayform
