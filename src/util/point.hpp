// A point of the plane, the value type that paths and the geometry helpers share.
#pragma once

namespace wayform {

struct Point {
    double x;
    double y;
};

}  // namespace wayform
