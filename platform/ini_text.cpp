// INI text editing that preserves every line it does not change.
#include "platform/ini_text.h"

#include "platform/error.h"

#include <vector>

namespace quay::platform {

namespace {

// Split sets the UTF-8 byte-order mark aside and Join writes it back first, so a key is never read
// as part of it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
    std::string_view body;  // without the line end
    std::string_view eol;   // "\r\n", "\n" or "" on the last line
};

// Only spaces and tabs are trimmed; an all-blank line trims to empty.
std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Only A-Z are folded to lower case; every other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct Parsed {
    std::string_view bom;
    std::vector<Line> lines;
};

// The lines are views into `text`, which must outlive the result. For example, "a\r\nb" gives
// {"a","\r\n"} and {"b",""}, while "a\n" gives one line and no empty last line.
Parsed Split(std::string_view text) {
    Parsed p;
    if (text.substr(0, kBom.size()) == kBom) {
        p.bom = text.substr(0, kBom.size());
        text.remove_prefix(kBom.size());
    }
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            p.lines.push_back({text, {}});
            break;
        }
        // A "\r" not followed by "\n" stays in the line body.
        const bool cr = nl > 0 && text[nl - 1] == '\r';
        p.lines.push_back({text.substr(0, cr ? nl - 1 : nl), text.substr(cr ? nl - 1 : nl, cr ? 2 : 1)});
        text.remove_prefix(nl + 1);
    }
    return p;
}

// Section name when the line is a "[name]" header.
std::optional<std::string_view> SectionOf(std::string_view body) {
    const auto t = Trim(body);
    if (t.empty() || t.front() != '[') return std::nullopt;
    const auto close = t.find(']');
    // A header without ']' takes the rest of the line as its name, so "[Main" gives Main. Text
    // after ']' is ignored, so "[Main] x" also gives Main.
    return Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// Key name when the line is a "key=value" entry (comments are not entries).
std::optional<std::string_view> KeyOf(std::string_view body) {
    const auto t = Trim(body);
    if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Trim(t.substr(0, eq));
}

std::string_view ValueOf(std::string_view body) {
    // This is called only on lines KeyOf accepted, so an '=' exists and the value starts after the
    // first one. For example, `k = "a b" ` gives a b. A lone quote stays, since stripping needs
    // two matching quote characters.
    auto v = Trim(body.substr(body.find('=') + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// Index of every line that holds `key` inside a `section` block, in file order.
std::vector<std::size_t> KeyLines(const Parsed& p, std::string_view section, std::string_view key) {
    // Lines before the first header belong to no section. Every block with the section's name is
    // searched, not just the first.
    std::vector<std::size_t> out;
    bool in = false;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
        if (auto s = SectionOf(p.lines[i].body)) {
            in = SameName(*s, section);
        } else if (in) {
            if (auto k = KeyOf(p.lines[i].body); k && SameName(*k, key)) out.push_back(i);
        }
    }
    return out;
}

// Joining unchanged lines reproduces the input byte for byte.
std::string Join(const Parsed& p) {
    std::string out(p.bom);
    for (const auto& l : p.lines) out.append(l.body).append(l.eol);
    return out;
}

void CheckName(std::string_view s, bool may_be_empty) {
    // Values may be empty, but names need some non-blank character.
    if ((!may_be_empty && Trim(s).empty()) || s.find_first_of("\r\n") != std::string_view::npos)
        throw PlatformError("invalid settings entry: names and values must be one line");
}

}  // namespace

std::optional<std::string> IniFind(std::string_view text, std::string_view section, std::string_view key) {
    const Parsed p = Split(text);
    const auto hits = KeyLines(p, section, key);
    if (hits.empty()) return std::nullopt;
    // When a key is repeated, the first occurrence wins, as it does in IniSet.
    return std::string(ValueOf(p.lines[hits.front()].body));
}

std::string IniSet(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    CheckName(section, false);
    CheckName(key, false);
    CheckName(value, true);
    // A ']' would end the header early, and an '=' would split the key differently when read back.
    if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos)
        throw PlatformError("invalid settings entry name");
    Parsed p = Split(text);
    const std::string entry = std::string(key) + "=" + std::string(value);
    // New lines follow the file's own line ends; a new file gets LF.
    std::string_view eol = "\n";
    for (const auto& l : p.lines)
        if (!l.eol.empty()) {
            // The first line end in the file sets the style for every line added.
            eol = l.eol;
            break;
        }

    if (const auto hits = KeyLines(p, section, key); !hits.empty()) {
        // The whole body is replaced, so "  k = v ; note" becomes "k=value". Later duplicates
        // stay. The new body views `entry`, which lives until Join has copied it.
        p.lines[hits.front()].body = entry;
        return Join(p);
    }
    // Insert after the last non-blank line of the first matching section.
    std::optional<std::size_t> after;
    // `after` starts at the header and moves to each non-blank line. For example, in
    // "[A]\nx=1\n\n[B]" the new key goes after x=1, and the blank line keeps its place before [B].
    bool in = false, done = false;
    for (std::size_t i = 0; i < p.lines.size() && !done; ++i) {
        if (auto s = SectionOf(p.lines[i].body)) {
            if (in) {
                // Only the first block of the section gets the new key.
                done = true;
            } else if (SameName(*s, section)) {
                in = true;
                after = i;
            }
        } else if (in && !Trim(p.lines[i].body).empty()) {
            after = i;
        }
    }
    if (after) {
        // An anchor that was the last line and had no line end gets one, so the entry starts on
        // its own line.
        if (p.lines[*after].eol.empty()) p.lines[*after].eol = eol;
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(*after) + 1, Line{entry, eol});
        return Join(p);
    }
    std::string out = Join(p);
    // A file ending without a line break gets one before the new section header.
    if (!p.lines.empty() && p.lines.back().eol.empty()) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(entry).append(eol);
    return out;
}

std::string IniDelete(std::string_view text, std::string_view section, std::string_view key, bool* removed) {
    Parsed p = Split(text);
    const auto hits = KeyLines(p, section, key);
    // `removed` is set before the erase and counts keys in every block of the section.
    if (removed) *removed = !hits.empty();
    // Erasing from the back keeps the indices still to be erased valid.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(*it));
    return Join(p);
}

}  // namespace quay::platform
