// The pure parts of the engine: the Telnet line reader, handler matching, reply wire
// format and the resolution of client paths.
#include "ftp/command_table.h"
#include "ftp/control_io.h"
#include "ftp/path_resolve.h"
#include "ftp/reply.h"
#include "platform/limits.h"
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace quay::ftp {
namespace {

// Feeds bytes; returns the completed lines ("!" marks an overlong one) and the answers.
std::pair<std::vector<std::string>, std::string> Parse(const std::string& bytes, std::size_t max = 64) {
    // Feeds one byte at a time and drains the output after each byte, so answers are collected in
    // the order they were produced. For an overlong line the text is taken and then discarded, so
    // only the marker "!" is recorded.
    TelnetLineParser p(max);
    std::vector<std::string> lines;
    std::string out;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up, such as IAC 0xFF, from reaching the parser as
        // negative chars where char is signed.
        const auto r = p.Feed(static_cast<std::uint8_t>(c));
        out += p.TakeOutput();
        if (r == TelnetLineParser::Result::kLine) lines.push_back(p.TakeLine());
        if (r == TelnetLineParser::Result::kLineTooLong) lines.push_back("!" + p.TakeLine().substr(0, 0));
    }
    return {lines, out};
}

TEST(TelnetLineParser, StateMachineTable) {
    struct Row {
        std::string in;
        std::vector<std::string> lines;
        std::string answer;
    };
    // Only CR LF ends a line; a lone LF or CR stays inside it. For example, "a\nb\r\n" yields the
    // one line "a\nb". WILL is answered with DONT and DO with WONT, while WONT and DONT get no
    // answer.
    const Row rows[] = {
        {"NOOP\r\n", {"NOOP"}, ""},
        {"NOOP\n", {}, ""},  // LF alone ends nothing
        {"a\nb\r\n", {"a\nb"}, ""},
        {std::string("a\r\0b\r\n", 6), {"a\rb"}, ""},  // CR NUL is a CR
        {"a\rb\r\n", {"a\rb"}, ""},
        {"xx\xff\xf4\xff\xf2"
         "ABOR\r\n",
         {"ABOR"},
         ""},  // synch drops the typed bytes
        {"a\xff\xff"
         "b\r\n",
         {"a\xff"
          "b"},
         ""},  // IAC IAC is byte 255
        {"ab\xff\xf7"
         "c\r\n",
         {"ac"},
         ""},  // erase character
        {"ab\xff\xf8"
         "c\r\n",
         {"c"},
         ""},                                          // erase line
        {"\xff\xfb\x01x\r\n", {"x"}, "\xff\xfe\x01"},  // WILL -> DONT
        {"\xff\xfd\x03x\r\n", {"x"}, "\xff\xfc\x03"},  // DO -> WONT
        {"\xff\xfc\x01\xff\xfe\x02x\r\n", {"x"}, ""},  // WONT, DONT: no answer
        {"\xff\xfa\x18zz\xff\xf0x\r\n", {"x"}, ""},    // subnegotiation skipped
        {"\xff\xf5x\r\n", {"x"}, "\xff\xf4\xff\xf2"},  // abort output
        {"a\r\xff\xf1"
         "b\r\n",
         {"a\rb"},
         ""},  // CR then IAC NOP
    };
    for (const auto& [in, lines, answer] : rows) {
        const auto [got_lines, got_answer] = Parse(in);
        EXPECT_EQ(got_lines, lines) << in;
        EXPECT_EQ(got_answer, answer) << in;
    }
}

TEST(TelnetLineParser, LineLengthBoundAtTheLimitAndOnePast) {
    // A line of exactly the limit is accepted. One byte more gives the "!" marker, and the
    // following "ok" line still parses, so the parser recovers after the overlong line.
    const std::size_t max = limits::kFtpMaxCommandLine;
    EXPECT_EQ(Parse(std::string(max, 'a') + "\r\n", max).first, std::vector<std::string>{std::string(max, 'a')});
    EXPECT_EQ(Parse(std::string(max + 1, 'a') + "\r\nok\r\n", max).first, (std::vector<std::string>{"!", "ok"}));
}

TEST(CommandTable, MatchingAndParameters) {
    // "MODE Z" is listed before "MODE". The rows expect "mode z 9" to match it with parameters
    // "9", while "MODE S" falls to "MODE" with "S".
    static const TCommandHandler table[] = {
        {"RETR", LoginRule::kNone, ReplyCode::kUnknown, nullptr},
        {"MODE Z", LoginRule::kNone, ReplyCode::kUnknown, nullptr},
        {"MODE", LoginRule::kNone, ReplyCode::kUnknown, nullptr},
    };
    struct Row {
        const char* line;
        const char* match;
        const char* params;
    };
    // Matching ignores case and needs a space or the line's end after the command, so "RETRx"
    // matches nothing. One space after the command is dropped and any further ones are kept: "RETR
    // x" gives " x".
    const Row rows[] = {
        {"retr a b", "RETR", "a b"}, {"RETR", "RETR", ""},        {"RETR ", "RETR", ""},   {"RETR  x", "RETR", " x"},
        {"RETRx", nullptr, ""},      {"mode z 9", "MODE Z", "9"}, {"MODE S", "MODE", "S"}, {"", nullptr, ""},
    };
    for (const auto& [line, match, params] : rows) {
        std::string got;
        const TCommandHandler* h = MatchHandler(table, line, got);
        if (!match) {
            EXPECT_EQ(h, nullptr) << line;
            continue;
        }
        ASSERT_NE(h, nullptr) << line;
        EXPECT_STREQ(h->Command, match);
        EXPECT_EQ(got, params) << line;
    }
    // Leading, trailing and repeated spaces produce no empty words.
    EXPECT_EQ(SplitWords("  a  b "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(UnknownCommandText("xyz abc"), "'XYZ abc': command not understood.");
    // With a leading space the whole text comes back upper-cased, not just the first word.
    EXPECT_EQ(UnknownCommandText(" xyz abc"), "' XYZ ABC': command not understood.");
}

TEST(Reply, WireFormatsAndCompletion) {
    TReplyFTP r;
    r.SetCode("250");
    // Complete fills in the default text for the code, which is "Ok" for 250.
    r.Complete();
    EXPECT_EQ(r.FormatWire(), "250 Ok\r\n");
    r.SetReply(ReplyCode::kFileActionOk, "a\r\nb\nc");
    // The text is split on CR LF and on a lone LF. Every line but the last carries "250-", and the
    // last carries "250 ".
    EXPECT_EQ(r.FormatWire(), "250-a\r\n250-b\r\n250 c\r\n");
    r.Format = ReplyFormat::rfIndentMidLines;
    // The middle lines are indented by one space instead of carrying the code; the first and last
    // lines keep their prefixes.
    EXPECT_EQ(r.FormatWire(), "250-a\r\n b\r\n250 c\r\n");
    TReplyFTP empty;
    EXPECT_EQ(empty.FormatWire(), "");
    TReplyFTP code_only;
    code_only.SetCode("214");
    // A code with no text still goes out, with an empty text after the space.
    EXPECT_EQ(code_only.FormatWire(), "214 \r\n");
    // "99" and "1000" are outside 100 to 999, "abc" has no digits, and "050" is below 100; each
    // throws.
    for (const char* bad : {"99", "1000", "abc", "050"}) EXPECT_THROW(r.SetCode(bad), std::invalid_argument) << bad;
    TReplyFTP classes;
    for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{{"150", "Information"},
                                                                                     {"350", "Temporary Error"},
                                                                                     {"450", "Permanent Error"},
                                                                                     {"550", "Unknown Internal Error"},
                                                                                     {"650", ""}}) {
        classes.SetCode(code);
        classes.Complete();
        // The default text follows the first digit of the code; the 6xx class gets none. The empty
        // check guards Text()[0] in that case.
        EXPECT_EQ(classes.Text().empty() ? "" : classes.Text()[0], text) << code;
    }
}

TEST(PathResolve, ClientPathsAgainstTheCurrentFolder) {
    struct Row {
        const char* current;
        const char* text;
        const char* resolved;
    };
    // A backslash separates only where the system says so; on POSIX it is part of a name.
    const bool backslash = platform::IsPathSeparator('\\');
    // A relative name is joined onto the current folder, and ".." removes one component. "." and
    // an absolute path are kept as written, a doubled slash is collapsed and a trailing slash is
    // kept. Climbing above the root gives the empty string, and empty text gives the current
    // folder with a trailing slash.
    const Row rows[] = {
        {"/a/b", "c", "/a/b/c"},
        {"/a/b", "../c", "/a/c"},
        {"/a/b", "c//d/", "/a/b/c/d/"},
        {"/a/b", "./c", "/a/b/./c"},
        {"/a/b", "/x/../y", "/x/../y"},
        {"/a/b", "..\\c", backslash ? "/a/c" : "/a/b/..\\c"},
        {"/a/b", "x\\secret.doc", backslash ? "/a/b/x/secret.doc" : "/a/b/x\\secret.doc"},
        {"/a/b", "..old", "/a/b/..old"},  // ".." only as a whole component
        {"/a/b", "../../../..", ""},
        {"/", "x", "/x"},
        {"/a/b", "../", "/a/"},
        {"/a", "", "/a/"},
    };
    for (const auto& [current, text, resolved] : rows) EXPECT_EQ(ResolvePath(current, text), resolved) << text;
}

TEST(PathResolve, ChangeDirectoryArguments) {
    struct Row {
        const char* text;
        const char* arg;
    };
#ifdef _WIN32
    // Starting from "/a/b", ".." stays relative and "." gives the current folder. Empty text or
    // "//" gives the root, and "c/" loses its trailing slash. On Windows backslashes become
    // slashes, and repeated ones collapse.
    const Row rows[] = {{"..", "..\\"}, {"../", "..\\"}, {".", "/a/b"},    {"/", "/"},
                        {"//", "/"},    {"", "/"},       {"c/", "/a/b/c"}, {"\\x\\\\y", "/x/y"}};
#else
    const Row rows[] = {{"..", "../"}, {"../", "../"}, {".", "/a/b"},    {"/", "/"},
                        {"//", "/"},   {"", "/"},      {"c/", "/a/b/c"}, {"\\x\\\\y", "/a/b/\\x\\\\y"}};
#endif
    for (const auto& [text, arg] : rows) EXPECT_EQ(ChangeDirArgument("/a/b", text), arg) << text;
}

}  // namespace
}  // namespace quay::ftp
