// Matching of command lines against handler tables.
#include "ftp/command_table.h"

#include <strings.h>

namespace quay::ftp {

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Only ASCII a–z are changed. Other bytes, including UTF-8 sequences, pass through
        // unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

const TCommandHandler* MatchHandler(HandlerTable table, std::string_view line, std::string& params) {
    for (const auto& h : table) {
        const std::string_view word = h.Command;
        // The match ignores case and must be followed by the end of the line or by one space. For
        // example, "retr a.txt" matches RETR with params "a.txt", while "RETRX" does not match
        // RETR. Rows are tried in table order, and the first match wins.
        if (line.size() < word.size() || strncasecmp(line.data(), word.data(), word.size()) != 0) continue;
        if (line.size() == word.size()) {
            params.clear();
            return &h;
        }
        if (line[word.size()] == ' ') {
            params.assign(line.substr(word.size() + 1));
            return &h;
        }
    }
    return nullptr;
}

// Runs of spaces produce no empty words: "a  b " gives {"a", "b"}. Only the space character
// separates words; tabs stay inside words.
std::vector<std::string> SplitWords(std::string_view params) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < params.size()) {
        auto j = params.find(' ', i);
        if (j == std::string_view::npos) j = params.size();
        if (j > i) words.emplace_back(params.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

std::string UnknownCommandText(std::string_view line) {
    std::string text;
    // A line that starts with a blank is upper-cased as a whole. Otherwise only the text before
    // the first space or tab is upper-cased; for example, "foo bar" gives "'FOO bar': command not
    // understood."
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        text = UpperAscii(line);
    } else {
        auto p = line.find_first_of(" \t");
        if (p == std::string_view::npos) p = line.size();
        text = UpperAscii(line.substr(0, p)) + std::string(line.substr(p));
    }
    return "'" + text + "': command not understood.";
}

}  // namespace quay::ftp
