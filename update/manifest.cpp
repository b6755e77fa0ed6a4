// Reading the update manifest: top-level members as text, numbers as written,
// release from "release" or from the last part of "version".
#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "update/update_info.h"

namespace quay::update {
namespace {

using json = nlohmann::json;

// Collects the top-level members of a document as text: strings as they are, numbers
// as written in the manifest, anything else as empty text. Nested values are skipped.
class TopLevelMembers : public nlohmann::json_sax<json> {
public:
    // Type of the document's root value, left unset until the parser reports one.
    std::optional<json::value_t> top;
    // Member name to text; a repeated key keeps its last value.
    std::map<std::string, std::string> text;

    bool null() override { return Scalar(json::value_t::null, {}); }
    bool boolean(bool) override { return Scalar(json::value_t::boolean, {}); }
    bool number_integer(number_integer_t v) override {
        return Scalar(json::value_t::number_integer, std::to_string(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return Scalar(json::value_t::number_unsigned, std::to_string(v));
    }
    // Floats keep their text as written, so "1.5" stays "1.5" instead of becoming a double;
    // ToInteger later rejects it.
    bool number_float(number_float_t, const string_t& raw) override { return Scalar(json::value_t::number_float, raw); }
    bool string(string_t& v) override { return Scalar(json::value_t::string, v); }
    bool binary(binary_t&) override { return Scalar(json::value_t::binary, {}); }
    bool start_object(std::size_t) override { return Open(json::value_t::object); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::value_t::array); }
    bool end_array() override { return Close(); }
    // Only keys directly inside the root object are remembered; nested keys never replace key_.
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    // Returning false makes sax_parse return false, which ParseManifest reports as "json empty".
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // At depth 0 the value is the root itself, and at depth 1 it is a root member stored under the
    // last key. Deeper values are dropped.
    bool Scalar(json::value_t type, std::string value) {
        if (depth_ == 0) top = type;
        if (depth_ == 1) text[key_] = std::move(value);
        return true;
    }
    bool Open(json::value_t type) {
        // A container is recorded like a scalar before descending, so a nested member gets empty
        // text and a root array still sets top.
        Scalar(type, {});
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

template <typename Int>
std::optional<Int> ToInteger(std::string_view s) {
    // A leading '+' is accepted, which from_chars alone rejects: "+42" gives 42, while "+" alone
    // leaves s empty and fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    Int v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must convert: "12abc", empty text or an out-of-range value all give nullopt.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

TUpdateInfo ParseManifest(std::string_view body, std::int32_t local_release) {
    TUpdateInfo info;
    TopLevelMembers members;
    if (!json::sax_parse(body.begin(), body.end(), &members) || !members.top) {
        info.Error = "json empty";
        return info;
    }
    // For a root that is not an object, a default value of the root's type is asked to become an
    // object; that throws, and the library's message becomes the error.
    if (*members.top != json::value_t::object) {
        try {
            (void)json(*members.top).get<json::object_t>();
        } catch (const json::exception& e) {
            info.Error = std::string("json parse: ") + e.what();
        }
        return info;
    }
    auto text = [&](const char* name) {
        auto it = members.text.find(name);
        return it == members.text.end() ? std::string() : it->second;
    };
    info.Version = text("version");
    info.URL = text("url");
    info.Notes = text("notes");
    info.SHA256 = text("sha256");
    // A missing, non-numeric or float size becomes -1.
    info.Size = ToInteger<std::int64_t>(text("size")).value_or(-1);
    info.ExeURL = text("exe_url");
    if (info.ExeURL.empty()) info.ExeURL = info.URL;
    // The exe_ fields fall back to the general ones: no exe_size takes Size, and no exe_sha256
    // takes sha256.
    info.ExeSize = ToInteger<std::int64_t>(text("exe_size")).value_or(info.Size);
    info.ExeSHA = text("exe_sha256");
    if (info.ExeSHA.empty()) info.ExeSHA = info.SHA256;

    info.Release = ToInteger<std::int32_t>(text("release")).value_or(-1);
    // Fallback to the digits after the version's last dot: "2.3.17" gives 17, and "v5" with no dot
    // gives -1 because 'v' is not a digit.
    if (info.Release < 0) {
        auto dot = info.Version.rfind('.');
        std::string_view last = info.Version;
        if (dot != std::string::npos) last.remove_prefix(dot + 1);
        info.Release = ToInteger<std::int32_t>(last).value_or(-1);
    }
    // An update needs a higher release and a download address; a release of -1 never beats a local
    // release of 0 or more.
    info.HasUpdate = info.Release > local_release && !info.ExeURL.empty();
    return info;
}

}  // namespace quay::update
