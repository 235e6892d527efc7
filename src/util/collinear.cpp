#include "util/collinear.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace wayform {
namespace {

// A number as an unevaluated sum of two doubles, exact.
struct TwoTerms {
    double high;
    double low;
};

// a + b exactly (Knuth's branch-free form; needs rounding to nearest and no contraction).
TwoTerms two_sum(double a, double b) {
    const double sum = a + b;
    const double b_part = sum - a;
    const double a_part = sum - b_part;
    return {sum, (a - a_part) + (b - b_part)};
}

// a · b exactly, as long as the error term does not underflow.
TwoTerms two_product(double a, double b) {
    const double product = a * b;
    return {product, std::fma(a, b, -product)};
}

// Below this a product's error term may fall under the smallest subnormal and be lost.
constexpr double kSmallestExactProduct = 0x1p-960;

// An exact sum of doubles as a list of non-overlapping terms, none zero, in increasing
// magnitude: the sum is zero exactly when no term is left.
class ExactSum {
public:
    // Adds `value`; false when a partial sum overflowed, so the terms are no longer exact.
    bool add(double value) {
        std::size_t kept = 0;
        double carry = value;
        for (std::size_t i = 0; i < size_; ++i) {
            const TwoTerms sum = two_sum(carry, terms_[i]);
            if (sum.low != 0.0) {
                terms_[kept++] = sum.low;
            }
            carry = sum.high;
        }
        if (carry != 0.0) {
            terms_[kept++] = carry;
        }
        size_ = kept;
        return std::isfinite(carry);
    }

    // Adds a · b exactly; false when that cannot be done in doubles.
    bool add_product(double a, double b) {
        if (a == 0.0 || b == 0.0) {
            return true;
        }
        const TwoTerms product = two_product(a, b);
        return std::abs(product.high) >= kSmallestExactProduct && add(product.low) &&
               add(product.high);
    }

    bool is_zero() const { return size_ == 0; }

private:
    // Each addition leaves at most one more term; a cross product adds 8 products of 2.
    std::array<double, 16> terms_{};
    std::size_t size_ = 0;
};

// (b - a) × (p - a) in exact arithmetic: whether it is zero, or nothing where doubles cannot
// carry the products.
std::optional<bool> exact_cross_is_zero(const TwoTerms (&along)[2], const TwoTerms (&to)[2]) {
    ExactSum sum;
    for (const double f : {along[0].high, along[0].low}) {
        for (const double g : {to[1].high, to[1].low}) {
            if (!sum.add_product(f, g)) {
                return std::nullopt;
            }
        }
    }
    for (const double f : {along[1].high, along[1].low}) {
        for (const double g : {to[0].high, to[0].low}) {
            if (!sum.add_product(-f, g)) {
                return std::nullopt;
            }
        }
    }
    return sum.is_zero();
}

// Whether point (px, py) lies exactly on the line through a and b (a != b); false also where
// that cannot be decided. The product of the rounded differences decides most points: its
// rounding error stays below 4 ulps of the terms' magnitude; the exact sum decides the rest.
bool on_line(double ax, double ay, double bx, double by, double px, double py) {
    const double left = (bx - ax) * (py - ay);
    const double right = (by - ay) * (px - ax);
    const double magnitude = std::abs(left) + std::abs(right);
    if (magnitude >= kSmallestExactProduct && std::abs(left - right) > 0x1p-51 * magnitude) {
        return false;
    }
    const TwoTerms along[2] = {two_sum(bx, -ax), two_sum(by, -ay)};
    const TwoTerms to[2] = {two_sum(px, -ax), two_sum(py, -ay)};
    return exact_cross_is_zero(along, to).value_or(false);
}

}  // namespace

bool exactly_collinear(std::span<const double> x, std::span<const double> y) {
    if (x.empty() || !std::isfinite(x[0]) || !std::isfinite(y[0])) {
        return false;
    }
    std::size_t second = 1;
    while (second < x.size() && x[second] == x[0] && y[second] == y[0]) {
        ++second;
    }
    if (second == x.size() || !std::isfinite(x[second]) || !std::isfinite(y[second])) {
        return false;
    }
    for (std::size_t i = second + 1; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) ||
            !on_line(x[0], y[0], x[second], y[second], x[i], y[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace wayform
