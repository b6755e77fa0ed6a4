// Reading manifests: member types, fallbacks, release from the version, errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "https_test_server.h"
#include "platform/fs.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

// One table case: the manifest body, the local release passed to ParseManifest, then the fields
// expected back; an empty string or -1 means the field is expected empty or unset.
struct Row {
    const char* name;
    const char* body;
    int local;
    bool has_update;
    const char* version;
    int release;
    const char* exe_url;
    long long exe_size;
    const char* exe_sha;
};

TEST(ParseManifest, MembersFallbacksAndRelease) {
    const Row rows[] = {
        {"release from the last part of version", R"({"version":"1.0.0.57","exe_url":"https://h/x"})", 1, true,
         "1.0.0.57", 57, "https://h/x", -1, ""},
        {"release as a number", R"({"release":57,"url":"https://h/u"})", 56, true, "", 57, "https://h/u", -1, ""},
        {"release as a string", R"({"release":"57","url":"https://h/u"})", 56, true, "", 57, "https://h/u", -1, ""},
        {"release not above local", R"({"release":"57","url":"https://h/u"})", 57, false, "", 57, "https://h/u", -1,
         ""},
        {"no download address, no update", R"({"release":99999,"version":"9.9"})", 1, false, "9.9", 99999, "", -1, ""},
        {"url, size and digest fall back", R"({"url":"https://h/u","size":"10","sha256":"AB","release":2})", 1, true,
         "", 2, "https://h/u", 10, "AB"},
        {"exe members win", R"({"url":"a","exe_url":"b","size":1,"exe_size":2,"sha256":"s","exe_sha256":"t"})", -1,
         false, "", -1, "b", 2, "t"},
        {"exe_size not an integer takes size", R"({"size":5,"exe_size":"abc"})", 0, false, "", -1, "", 5, ""},
        {"size not an integer", R"({"size":"1.5"})", 0, false, "", -1, "", -1, ""},
        {"no version block compares as -1", R"({"release":0,"url":"https://h/u"})", -1, true, "", 0, "https://h/u", -1,
         ""},
        {"negative release falls back to version", R"({"release":"-3","version":"2.7"})", 100, false, "2.7", 7, "", -1,
         ""},
        {"version without a dot", R"({"version":"12"})", 0, false, "12", 12, "", -1, ""},
        {"last part of version not a number", R"({"version":"1.0.beta"})", 0, false, "1.0.beta", -1, "", -1, ""},
        {"release past 32 bits falls back", R"({"release":"99999999999","version":"1.4"})", 0, false, "1.4", 4, "", -1,
         ""},
        {"number kept as written", R"({"version":1.50})", 0, false, "1.50", 50, "", -1, ""},
        {"objects, arrays, booleans and null read as empty",
         R"({"version":[1],"url":{"a":"b"},"exe_url":true,"release":null})", -1, false, "", -1, "", -1, ""},
    };
    // Every row, even those with wrongly typed members, must parse with an empty Error; wrong
    // types only leave fields empty.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TUpdateInfo info = ParseManifest(r.body, r.local);
        EXPECT_EQ(info.Error, "");
        EXPECT_EQ(info.HasUpdate, r.has_update);
        EXPECT_EQ(info.Version, r.version);
        EXPECT_EQ(info.Release, r.release);
        EXPECT_EQ(info.ExeURL, r.exe_url);
        EXPECT_EQ(info.ExeSize, r.exe_size);
        EXPECT_EQ(info.ExeSHA, r.exe_sha);
    }
}

// Only top-level members count: the "version" inside an object and the "release" inside an array
// are ignored, so Version stays "" and Release stays -1.
TEST(ParseManifest, NotesAndNestedMembers) {
    TUpdateInfo info = ParseManifest(R"({"notes":"fixes","inner":{"version":"9.9.9.9"},"list":[{"release":5}]})", 0);
    EXPECT_EQ(info.Notes, "fixes");
    EXPECT_EQ(info.Version, "");
    EXPECT_EQ(info.Release, -1);
}

// Two kinds of message: input that does not parse as one whole JSON value (empty, cut off,
// trailing text, the quoted \xff) gives "json empty"; valid JSON that is not an object gives "json
// parse: " followed by the library's exception text.
TEST(ParseManifest, Errors) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "json empty"},
        {"{", "json empty"},
        {"not json", "json empty"},
        {"{} trailing", "json empty"},
        {"\"\xff\"", "json empty"},
        {"[1,2]", "json parse: [json.exception.type_error.302] type must be object, but is array"},
        {"\"text\"", "json parse: [json.exception.type_error.302] type must be object, but is string"},
        {"42", "json parse: [json.exception.type_error.302] type must be object, but is number"},
    };
    // Whatever the error, the result must keep HasUpdate false and Release -1.
    for (const auto& [body, error] : rows) {
        SCOPED_TRACE(body);
        TUpdateInfo info = ParseManifest(body, 0);
        EXPECT_EQ(info.Error, error);
        EXPECT_FALSE(info.HasUpdate);
        EXPECT_EQ(info.Release, -1);
    }
}

// The build number is reported only for the running executable; a file that carries the server's
// name but is not this program gives -1, as does a path that does not exist.
TEST(GetLocalRelease, RunningProgramOnly) {
    testing::TempDir tmp;
    const std::string other = tmp.path() + "/quayserver";
    std::ofstream(other) << "not this program";
    EXPECT_EQ(GetLocalRelease(platform::ExecutablePath()), QUAY_VERSION_BUILD);
    EXPECT_EQ(GetLocalRelease(other), -1);
    EXPECT_EQ(GetLocalRelease(tmp.path() + "/nonexistent/quayserver"), -1);
}

}  // namespace
}  // namespace quay::update
