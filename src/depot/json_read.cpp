#include "depot/json_read.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "depot/error.h"

namespace emw {

namespace {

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

// Builds the document from the reader's events, the way the library's own parse does, and stops
// the reader when a container would open too deep. Every event does a constant amount of work, so
// reading takes time linear in the text. (The library's parser callback, the other way to bound
// nesting, rescans the enclosing container at every closing bracket.)
class BoundedBuilder {
public:
    BoundedBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

    bool too_deep() const { return too_deep_; }
    const std::string& error() const { return error_; }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    // The reader hands its token buffer over to be moved from; it clears it for the next token.
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool key(Json::string_t& name) {
        member_ = &stack_.back()->get_ref<Json::object_t&>()[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

private:
    // Stores value where the reader is: the root, the next element of an array or the value of
    // the member whose key came last. Returns where it went.
    template <typename Value>
    Json* place(Value&& value) {
        if (stack_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *stack_.back();
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <typename Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t type) {
        if (stack_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        stack_.push_back(place(type));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::size_t max_depth_;
    std::vector<Json*> stack_;  // the open containers, outermost first
    Json* member_ = nullptr;    // the value slot of the last key read
    bool too_deep_ = false;
    std::string error_;
};

}  // namespace

Json parse_json_bounded(std::string_view text, int max_depth, std::string_view failure_prefix,
                        std::string_view too_deep_message) {
    Json value;
    BoundedBuilder builder(value, static_cast<std::size_t>(std::max(max_depth, 0)));
    bool read = false;
    try {
        read = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& e) {
        throw Error(std::string(failure_prefix) + e.what());
    }
    if (builder.too_deep()) throw Error(std::string(too_deep_message));
    if (!read) throw Error(std::string(failure_prefix) + builder.error());
    return value;
}

Json parse_json_document(std::string_view text, std::string_view failure_prefix) {
    Json value = parse_json_bounded(text, kMaxJsonDepth, failure_prefix,
                                    std::string(failure_prefix) + "nesting deeper than " +
                                        std::to_string(kMaxJsonDepth) + " levels");
    // The reader takes a NUL byte for the end of the input, so "{}" followed by a NUL and
    // anything at all would pass. JSON text never holds a raw NUL.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        throw Error(std::string(failure_prefix) + "unexpected NUL byte at offset " +
                    std::to_string(nul));
    }
    return value;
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

std::string json_take_required_string(Json& container, const char* name,
                                      std::string_view context) {
    const Json* member = find_member(container, name);
    if (!member) throw Error(missing_text(context, name));
    if (!member->is_string()) throw Error(wrong_type_text(context, name));
    return std::move(const_cast<Json*>(member)->get_ref<std::string&>());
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
