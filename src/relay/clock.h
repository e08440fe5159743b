#pragma once
// The relay's one clock: every deadline of its rooms and connections is a
// point of the steady clock.

#include <chrono>

namespace kalt::relay {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
inline constexpr Time never = Time::max();

}  // namespace kalt::relay
