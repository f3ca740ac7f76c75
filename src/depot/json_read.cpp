#include "depot/json_read.h"

#include <cmath>

#include "depot/error.h"

namespace emw {

namespace {

// The library's document builder, refusing containers that open too deep. The parser stops as
// soon as a handler returns false.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    DepthLimitedBuilder(Json& out, int max_depth)
        : json_sax_dom_parser(out, true), max_depth_(max_depth) {}

    bool start_object(std::size_t elements) {
        return enter() && json_sax_dom_parser::start_object(elements);
    }
    bool start_array(std::size_t elements) {
        return enter() && json_sax_dom_parser::start_array(elements);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool too_deep() const { return too_deep_; }

private:
    bool enter() {
        if (depth_ >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    int max_depth_;
    int depth_ = 0;
    bool too_deep_ = false;
};

std::string missing_text(std::string_view context, const char* name) {
    return std::string(context) + ": missing \"" + name + "\"";
}

std::string wrong_type_text(std::string_view context, const char* name) {
    return std::string(context) + ": \"" + name + "\" has the wrong type";
}

// The member, or null when the container is not an object or has no such member.
const Json* find_member(const Json& container, const char* name) {
    if (!container.is_object()) return nullptr;
    const auto it = container.find(name);
    return it == container.end() ? nullptr : &*it;
}

}  // namespace

bool parse_json_nested_at_most(std::string_view text, int max_depth, Json& out) {
    Json value;
    DepthLimitedBuilder builder(value, max_depth);
    // With exceptions on, the builder throws on every syntax error; false means too deep.
    if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.too_deep()) return false;
    out = std::move(value);
    return true;
}

Json parse_json_document(std::string_view text, std::string_view failure_prefix) {
    try {
        Json value;
        if (!parse_json_nested_at_most(text, kMaxJsonDepth, value)) {
            throw Error(std::string(failure_prefix) + "nesting deeper than " +
                        std::to_string(kMaxJsonDepth) + " levels");
        }
        // The reader takes a NUL byte for the end of the input, so "{}" followed by a NUL and
        // anything at all would pass. JSON text never holds a raw NUL.
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            throw Error(std::string(failure_prefix) + "unexpected NUL byte at offset " +
                        std::to_string(nul));
        }
        return value;
    } catch (const Json::exception& e) {
        // parse_error for syntax and encoding faults, out_of_range for numbers beyond a double.
        throw Error(std::string(failure_prefix) + e.what());
    }
}

std::uint64_t json_number_to_uint64(const Json& number) {
    if (number.is_number_unsigned()) return number.get<std::uint64_t>();
    if (number.is_number_integer()) return static_cast<std::uint64_t>(number.get<std::int64_t>());
    const double whole = std::trunc(number.get<double>());
    if (!std::isfinite(whole)) return 0;  // the parser refuses numbers beyond a double
    // fmod is exact, so this is the integer modulo 2^64 without rounding.
    const double rest = std::fmod(whole, 18446744073709551616.0);
    if (rest >= 0) return static_cast<std::uint64_t>(rest);
    return std::uint64_t{0} - static_cast<std::uint64_t>(-rest);
}

std::int32_t json_number_to_int32(const Json& number) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(json_number_to_uint64(number)));
}

std::int32_t json_required_int(const Json& container, const char* name, std::string_view context) {
    const Json* member = find_member(container, name);
    if (!member) throw Error(missing_text(context, name));
    if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
    if (!member->is_number()) throw Error(wrong_type_text(context, name));
    return json_number_to_int32(*member);
}

std::uint64_t json_required_uint(const Json& container, const char* name,
                                 std::string_view context) {
    const Json* member = find_member(container, name);
    if (!member) throw Error(missing_text(context, name));
    if (!member->is_number()) throw Error(wrong_type_text(context, name));
    return json_number_to_uint64(*member);
}

std::string json_required_string(const Json& container, const char* name,
                                 std::string_view context) {
    const Json* member = find_member(container, name);
    if (!member) throw Error(missing_text(context, name));
    if (!member->is_string()) throw Error(wrong_type_text(context, name));
    return member->get<std::string>();
}

std::string json_optional_string(const Json& container, const char* name,
                                 std::string_view fallback) {
    const Json* member = find_member(container, name);
    if (!member || !member->is_string()) return std::string(fallback);
    return member->get<std::string>();
}

std::uint64_t json_optional_uint(const Json& container, const char* name,
                                 std::uint64_t fallback) {
    const Json* member = find_member(container, name);
    if (!member || !member->is_number()) return fallback;
    return json_number_to_uint64(*member);
}

bool json_optional_bool(const Json& container, const char* name, bool fallback) {
    const Json* member = find_member(container, name);
    if (!member || !member->is_boolean()) return fallback;
    return member->get<bool>();
}

std::string json_dump(const Json& value, bool compact, std::string_view invalid_text_message) {
    try {
        if (compact) return value.dump();
        return value.dump(1, '\t', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        throw Error(std::string(invalid_text_message));
    }
}

}  // namespace emw
