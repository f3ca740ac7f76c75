// Build constants: program version, platform id, the project's website host and built-in key.
#pragma once

#include <string>
#include <string_view>

#include "depot/program_version.h"  // generated: kProgramVersion, the project's version

namespace emw {

// "linux-x64" or "windows-x64", fixed when the program is built.
std::string_view platform_id();

// Host of the project's website, for example "emberwake.example".
std::string_view site_host();

// "https://" + host + "/depot/": the depot used when none is given.
std::string default_depot_url();

// "https://" + host + "/": the project's website.
std::string website_url();

// The key built into the program: 44 base64 characters of 32 bytes. EMWUpdate.exe carries the
// release key (all zero bytes when the build had no keys/depot_ed25519.pub); the test-only
// program and the test binaries carry the test key. Defined by the key object that each program
// links (generated from builtin_key.cpp.in), not by the core library.
std::string_view builtin_public_key_text();

}  // namespace emw
