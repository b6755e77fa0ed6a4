// XDG autostart entry: ~/.config/autostart/<name>.desktop.
#include "platform/autostart.h"

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/posix/user_home.h"

#include <unistd.h>
#include <cerrno>

namespace quay::platform {

namespace {

// One argument, double-quoted; inside quotes a backslash escapes '"', '`', '$' and '\'.
// A literal '%' is written "%%" so it is not read as a field code.
std::string QuoteArg(const std::string& arg) {
    // For example, `a"b%` becomes `"a\"b%%"`.
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The desktop-entry string escapes, applied to the whole value after quoting.
std::string EscapeValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Throws when UserConfigHome gives an empty string. The trailing "/" lets callers append a file
// name directly.
std::string AutostartFolder() {
    const std::string config = UserConfigHome();
    if (config.empty()) throw PlatformError("cannot find the user's configuration folder");
    return config + "/autostart/";
}

}  // namespace

// Each argument is quoted first and the whole command is escaped afterwards, so a backslash added
// by quoting is doubled. For example, program `/x$` becomes `"/x\$"` and then `"/x\\$"`.
std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = QuoteArg(program);
    for (const auto& a : args) cmd += " " + QuoteArg(a);
    return EscapeValue(cmd);
}

std::string AutostartEntryPath(const std::string& name) { return AutostartFolder() + name + ".desktop"; }

// Creates the folder first, then writes the whole entry atomically. The name is only escaped, not
// quoted, because Name= holds plain text.
void SetAutostartEntry(const std::string& name, const std::string& program, const std::vector<std::string>& args) {
    const std::string folder = AutostartFolder();
    ForceDirectories(folder);
    const std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        EscapeValue(name) +
        "\n"
        "Exec=" +
        DesktopExecValue(program, args) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    WriteFileAtomically(AutostartEntryPath(name), text);
}

void RemoveAutostartEntry(const std::string& name) {
    const std::string path = AutostartEntryPath(name);
    // A missing entry already counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowLastError("cannot remove " + path);
}

}  // namespace quay::platform
