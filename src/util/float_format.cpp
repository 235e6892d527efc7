/*
 * Splits a double's text form into two steps: std::to_chars yields the digits and a decimal
 * exponent, then one of two writers lays them out. The entry point deals with NaN, the sign,
 * infinity and zero first, so the digit code sees only finite positive magnitudes.
 */
#include "util/float_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace wayform {
namespace {

// Shortest round-trip digits of a finite, non-zero, positive value and its decimal exponent:
// value = d.ddd × 10^exponent with `digits` = "dddd".
struct DecimalDigits {
    std::string digits;
    int exponent;
};

DecimalDigits shortest_digits(double magnitude) {
    char buffer[64];
    // Scientific form without a precision gives the shortest digits that round-trip.
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)ec;  // 64 characters always hold a double in scientific form
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    DecimalDigits result{std::string{}, 0};
    const char* exponent = text.data() + e + 1;
    if (*exponent == '+') {
        ++exponent;  // from_chars reads no plus sign
    }
    // Going through an int drops the exponent's zero padding: "1e-05" gives -5, later written as
    // "e-5".
    std::from_chars(exponent, text.data() + text.size(), result.exponent);
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            result.digits.push_back(c);
        }
    }
    return result;
}

void append_scientific(std::string& out, const DecimalDigits& d) {
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(d.exponent));
}

void append_plain(std::string& out, const DecimalDigits& d) {
    const int count = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out.append("0.");
        // 0.00025 has digits "25" and exponent -4: three zeros follow the point.
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits);
        return;
    }
    const int integer_digits = d.exponent + 1;
    // No digits remain for the fraction: 1500 has digits "15" and exponent 3, so two zeros pad it
    // to four places and ".0" follows.
    if (count <= integer_digits) {
        out.append(d.digits);
        out.append(static_cast<std::size_t>(integer_digits - count), '0');
        out.append(".0");
        return;
    }
    out.append(d.digits, 0, static_cast<std::size_t>(integer_digits));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(integer_digits));
}

}  // namespace

void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    // Reads the sign bit because -0.0 < 0 is false; negative zero thus becomes "-0.0".
    if (std::signbit(value)) {
        out.push_back('-');
    }
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        out.append("inf");
        return;
    }
    if (magnitude == 0.0) {
        out.append("0.0");
        return;
    }
    const DecimalDigits digits = shortest_digits(magnitude);
    // Plain form therefore gets exponents from -4 to 15 only, which bounds its zero padding.
    if (magnitude < 1e-4 || magnitude >= 1e16) {
        append_scientific(out, digits);
    } else {
        append_plain(out, digits);
    }
}

}  // namespace wayform
