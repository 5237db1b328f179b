// What Emscripten's C++ library (3.1.6) still lacks of C++20, put in front of
// every source of the web build (a forced include).
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
