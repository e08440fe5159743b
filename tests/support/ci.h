#pragma once
// Whether the tests run under CI (CI=true), which installs every tool the
// tests need and runs them as root: there a missing prerequisite is a
// failure, elsewhere the test skips and says why.

#include <cstdlib>
#include <string_view>

namespace kalt::test {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace kalt::test
