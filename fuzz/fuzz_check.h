// What every fuzz target shares: the readers under test fail only with emw::Error, so any other
// exception escapes to libFuzzer and is reported as a finding; a broken property aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace emw::fuzz {

// Stops the run with a finding when a property of the reader does not hold.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace emw::fuzz
