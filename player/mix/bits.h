// The bits of a value as another type of the same size, and back: std::bit_cast, which the web
// toolchain's standard library lacks.
#pragma once

#include <cstring>

template <typename To, typename From>
To BitsAs(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}
