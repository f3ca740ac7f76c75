// Reading JSON documents of the depot and the install state: parsing with a nesting limit, and
// the member accessors whose failure texts every document shares.
//
// Required accessors throw Error "<context>: missing \"<name>\"" when the member is absent or the
// container is not an object, and "<context>: \"<name>\" has the wrong type" when it is null or of
// another type. Optional accessors return their default in all of those cases.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace emw {

struct Manifest;

using Json = nlohmann::json;

// Deeper nesting is refused while parsing; the documents of this program nest at most six deep,
// and some operations of the JSON library recurse once per level.
inline constexpr int kMaxJsonDepth = 512;

// Parses text as exactly one JSON value (no comments, only whitespace after it), in time linear in
// the text's length, refusing a container that opens at max_depth enclosing containers or more
// before it is built. Throws Error too_deep_message for that, and Error failure_prefix + the
// reader's description of the error for any other fault, whichever comes first in the text.
Json parse_json_bounded(std::string_view text, int max_depth, std::string_view failure_prefix,
                        std::string_view too_deep_message);

// parse_json_bounded with kMaxJsonDepth. Throws Error failure_prefix + the reader's description
// of the error ("... is not valid JSON: "), failure_prefix + "nesting deeper than 512 levels", or
// failure_prefix + "unexpected NUL byte at offset <n>".
Json parse_json_document(std::string_view text, std::string_view failure_prefix);

// Number conversions of the accessors: the fraction is dropped, an integer beyond the target
// keeps its low bits (a negative one is taken modulo 2^64). The value must be a number.
std::uint64_t json_number_to_uint64(const Json& number);
std::int32_t json_number_to_int32(const Json& number);

// Any number, or a boolean as 0 or 1.
std::int32_t json_required_int(const Json& container, const char* name, std::string_view context);
// Any number; booleans are the wrong type.
std::uint64_t json_required_uint(const Json& container, const char* name,
                                 std::string_view context);
std::string json_required_string(const Json& container, const char* name,
                                 std::string_view context);
// json_required_string that moves the text out of container instead of copying it (for a
// document read once and then dropped).
std::string json_take_required_string(Json& container, const char* name, std::string_view context);

std::string json_optional_string(const Json& container, const char* name,
                                 std::string_view fallback = {});
std::uint64_t json_optional_uint(const Json& container, const char* name,
                                 std::uint64_t fallback = 0);
bool json_optional_bool(const Json& container, const char* name, bool fallback);

// Serialises value. compact: no whitespace at all; otherwise one tab per nesting level. Text is
// written as UTF-8 without escaping non-ASCII characters. Throws Error invalid_text_message when a
// string in value is not valid UTF-8.
std::string json_dump(const Json& value, bool compact, std::string_view invalid_text_message);

// The manifest as a JSON object: members in ascending name order, file objects with csize, path,
// sha256, size and exec only when true. manifest_to_json is its compact text; the install state
// embeds it as an object.
Json manifest_to_json_value(const Manifest& manifest);

// parse_manifest for a document that is already parsed (the manifests embedded in the install
// state): the same rules and messages, without writing the value out as text and reading it back.
// Texts are moved out of root, which is left valid but emptied.
Manifest parse_manifest_value(Json&& root);

}  // namespace emw
