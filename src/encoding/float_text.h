// Go's text forms of a float64, built from the shortest digits that read back as the same double.
#pragma once

#include <string>

namespace orvo::encoding {

// Appends a finite value as Go's encoding/json writes a float64: plain decimal notation for
// 1e-6 <= |x| < 1e21 (large values padded with zeros after their shortest digits, so
// 9.999999999999999e20 is 999999999999999900000), otherwise exponent form such as 1e-7 and
// 1e+21; -0 is written "-0". The caller must have refused NaN and the infinities.
void AppendJsonFloat(std::string& out, double finite);

// Appends the value as Go's strconv.FormatFloat(value, 'g', -1, 64): exponent form when the
// decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05), and NaN, +Inf, -Inf.
void AppendShortestG(std::string& out, double value);

}  // namespace orvo::encoding
