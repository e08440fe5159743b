#pragma once
// The number form of the screens, the command lines and the error report.

#include <string>

namespace kalt {

// A whole number as the system shows it: a blank (or minus sign) and the
// digits, so 3 is " 3" and -12 is "-12".
struct NumberText {
    explicit NumberText(long value);
    std::string text;
};

}  // namespace kalt
