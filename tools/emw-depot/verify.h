// Checking a release depot end to end, as the program would read it and more strictly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "depot/keys.h"

namespace emw::depot_tool {

struct VerifyOptions {
    std::string depot;    // a folder, a file:// URL, or an http(s):// URL
    std::string channel;
    PublicKey key{};
    unsigned jobs = 0;    // object-checking threads; 0: one per processor (at most 16)
};

struct VerifyReport {
    // One line per problem, each starting with the depot-relative name it concerns.
    std::vector<std::string> problems;
    std::uint64_t sequence = 0;        // of the index, when it could be read
    std::size_t manifests = 0;         // manifests read
    std::size_t objects = 0;           // distinct objects checked
    bool sound() const { return problems.empty(); }
};

// Checks the index signature and document, every manifest against its index entry (for each
// package and platform), and every object the manifests name: present, one complete zlib
// stream, inflating to the size and SHA-256 of its files, and of the stated csize. Reports
// problems instead of throwing; checking goes on past each one as far as the depot allows.
// Web depots are read through the program's own HTTP client; objects are fetched into a
// temporary folder, checked and deleted. Throws only for a depot value that cannot be parsed.
VerifyReport verify_depot(const VerifyOptions& options);

}  // namespace emw::depot_tool
