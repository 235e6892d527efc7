// Text form of floats for debug output.
#pragma once

#include <string>

namespace wayform {

// Appends the shortest text that reads back to `value`: scientific ("1e-5", "2.5e-7",
// "1.2345e20") for finite non-zero magnitudes below 1e-4 or from 1e16 on, plain decimal with at
// least one fractional digit otherwise ("0.0", "1234.5"); "NaN", "inf" and "-inf" for the rest.
// O(1): at most 17 significant digits, from std::to_chars's shortest round-trip form.
void append_float(std::string& out, double value);

}  // namespace wayform
