// The commands with which a client asks the server about itself: FEAT (RFC 2389), HELP,
// SYST, STAT (with a listing on the control connection) and SITE with its subcommands.
#include "ftp/path_resolve.h"
#include "ftp/routines.h"
#include "ftp/server.h"
#include "platform/day_log.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quay::ftp {

namespace {

using R = ReplyCode;

// Tells whether the server hook named by a command's Hook field is set. An empty name, or one not
// listed here, counts as assigned, so only commands tied to a listed hook can be starred as
// unimplemented.
bool HookAssigned(const TFTPServer& s, std::string_view hook) {
    if (hook.empty()) return true;
    if (hook == "retrieve") return static_cast<bool>(s.OnRetrieveFile);
    if (hook == "store") return static_cast<bool>(s.OnStoreFile);
    if (hook == "rename") return static_cast<bool>(s.OnRenameFile);
    if (hook == "delete") return static_cast<bool>(s.OnDeleteFile);
    if (hook == "list") return static_cast<bool>(s.OnListDirectory);
    if (hook == "chdir") return static_cast<bool>(s.OnChangeDirectory);
    if (hook == "rmdir") return static_cast<bool>(s.OnRemoveDirectory);
    if (hook == "mkdir") return static_cast<bool>(s.OnMakeDirectory);
    if (hook == "filedate") return static_cast<bool>(s.OnGetFileDate);
    if (hook == "setfiledate") return static_cast<bool>(s.OnSetModifiedTime);
    if (hook == "setpermissions") return static_cast<bool>(s.OnSetPermissions);
    return true;
}

// A handler marked Unavailable, or SIZE, MDTM or MFMT without its hook, is left out of HELP
// entirely rather than starred.
bool Available(const TFTPServer& s, const TCommandHandler& h) {
    if (h.Unavailable) return false;
    if (std::string_view(h.Command) == "SIZE") return static_cast<bool>(s.OnGetFileSize);
    if (std::string_view(h.Command) == "MDTM") return static_cast<bool>(s.OnGetFileDate);
    if (std::string_view(h.Command) == "MFMT") return static_cast<bool>(s.OnSetModifiedTime);
    return true;
}

// SYST counts as unimplemented when it is disabled, or when the custom format's CustomSystID is
// empty or holds only spaces.
bool SystUnimplemented(const TFTPServer& s) {
    return s.FTPSecurityOptions.DisableSYSTCommand ||
           (s.DirFormat == FTPDirFormat::ftpdfCustom && s.CustomSystID.find_first_not_of(' ') == std::string::npos);
}

// Names in rows of ten-character fields after four spaces; the names run down the
// columns, and the first (count mod 6) rows take a seventh name.
std::vector<std::string> HelpRows(std::vector<std::string> names) {
    // The names are sorted case-insensitively, so "cdup" and "CWD" order as if both were upper
    // case.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    const std::size_t count = names.size();
    // A name of ten or more characters is kept whole with no padding, which widens its row.
    auto field = [](const std::string& n) { return n.size() >= 10 ? n : n + std::string(10 - n.size(), ' '); };
    std::vector<std::string> rows;
    // The column rule needs at most one extra name per row (extra <= nrows). For example, 11 names
    // give 1 < 5, so they come out as plain rows of 6 and 5.
    if (count < 6 || count / 6 < count % 6) {
        // Too few names for the column rule: plain rows of six.
        for (std::size_t i = 0; i < count; i += 6) {
            std::string row = "    ";
            for (std::size_t k = i; k < std::min(count, i + 6); ++k) row += field(names[k]);
            rows.push_back(row);
        }
        return rows;
    }
    // For example, 14 names give nrows 2 and extra 2: row 0 takes names 0,2,4,6,8,10 and then 12,
    // and row 1 takes 1,3,5,7,9,11 and then 13.
    const std::size_t nrows = count / 6, extra = count % 6;
    for (std::size_t r = 0; r < nrows; ++r) {
        std::string row = "    ";
        for (std::size_t k = 0; k < 6; ++k) row += field(names[k * nrows + r]);
        if (r < extra) row += field(names[6 * nrows + r]);
        rows.push_back(row);
    }
    return rows;
}

// Help texts for commands whose hook is missing. A word not in the table yields nullptr, and
// CmdHelp then uses the handler's normal Description.
const char* UnimplementedHelp(std::string_view word) {
    static const std::pair<const char*, const char*> kTexts[] = {
        {"RETR", "RETR        (retrieve); unimplemented."},
        {"STOR", "STOR        (store); unimplemented."},
        {"STOU", "STOU        (store unique); unimplemented."},
        {"APPE", "APPE        (append); unimplemented."},
        {"RNFR", "RNFR        (rename from); unimplemented."},
        {"RNTO", "RNTO        (rename to); unimplemented."},
        {"DELE", "DELE        (delete); unimplemented."},
        {"LIST", "LIST        (list); unimplemented."},
        {"NLST", "NLIST       (name-list); unimplemented."},
        {"CWD", "CWD         (change working directory); unimplemented."},
        {"XCWD", "XCWD        (change working directory); unimplemented."},
        {"CDUP", "CDUP        (change to parent directory); unimplemented."},
        {"XCUP", "XCDUP       (change to parent directory); unimplemented."},
        {"RMD", "RMD         (remove Directory); unimplemented."},
        {"XRMD", "XRMD        (remove Directory); unimplemented."},
        {"MKD", "MKD         (make Directory); unimplemented."},
        {"XMKD", "XMKD        (make Directory); unimplemented."},
        {"SYST", "SYST        (system); unimplemented."},
    };
    for (const auto& [w, t] : kTexts) {
        if (word == w) return t;
    }
    return nullptr;
}

// Rows are joined with "\n" between them and no trailing newline.
std::string JoinLines(const std::vector<std::string>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
    return out;
}

}  // namespace

void CmdFeat(TCommand& cmd) {
    const auto& s = cmd.Server;
    // The reply is rebuilt from empty, with middle lines indented, one feature per line.
    cmd.Reply.Clear();
    cmd.Reply.SetCode(R::kSystemStatus);
    cmd.Reply.Format = ReplyFormat::rfIndentMidLines;
    auto& t = cmd.Reply.TextLines();
    const bool list = static_cast<bool>(s.OnListDirectory);
    const bool dos_style = s.DirFormat == FTPDirFormat::ftpdfDOS || s.DirFormat == FTPDirFormat::ftpdfOSDependent;
    // "aT" is advertised for the Unix format, or for the DOS-style formats while the session has
    // MS-DOS listing off; the listing code reads 'a' as showing dot entries and 'T' as full times.
    const std::string at =
        s.DirFormat == FTPDirFormat::ftpdfUnix || (dos_style && !cmd.Context.MSDOSListing) ? "aT" : "";
    t.push_back("Extensions supported:");
    t.push_back("EPRT");
    t.push_back("EPSV");
    if (list) t.push_back("LIST -l" + at);
    if (s.OnGetFileDate) t.push_back("MDTM");
    if (s.OnSetModifiedTime) t.push_back("MFMT");
    if (list) t.push_back("MLSD");
    if (list) {
        // A star marks each fact currently enabled in MLSOpts. For example, with Size and Modify
        // on the line is "MLST size*;Type;Modify*".
        const FactSet o = cmd.Context.MLSOpts;
        t.push_back(std::string("MLST size") + (o & Size ? "*;" : ";") + "Type" + (o & ItemType ? "*;" : ";") +
                    "Modify" + (o & Modify ? "*" : ""));
    }
    t.push_back(std::string("OPTS ") + (list ? "MLST;" : "") + "UTF8");
    t.push_back("REST STREAM");
    t.push_back(dos_style ? "SITE ZONE;DIRSTYLE" : "SITE ZONE");
    if (s.OnGetFileSize) t.push_back("SIZE");
    t.push_back("SPSV");
    if (list) t.push_back("STAT -l" + at);
    t.push_back("TVFS");
    t.push_back("UTF8");
    // 2577 is listed only when InvalidPassDelay is set.
    t.push_back(std::string("RFC 959 2389 ") + (cmd.Context.UserSecurity.InvalidPassDelay ? "2577 " : "") + "3659");
    t.push_back("End of extentions.");
}

void CmdHelp(TCommand& cmd) {
    const auto& s = cmd.Server;
    if (cmd.ParamWords.empty()) {
        std::vector<std::string> names;
        for (const auto& h : MainCommands()) {
            if (!h.HelpVisible || !Available(s, h)) continue;
            const bool missing =
                !HookAssigned(s, h.Hook) || (std::string_view(h.Command) == "SYST" && SystUnimplemented(s));
            // A missing hook stars the name; otherwise the handler's own HelpSuperScript is
            // appended.
            names.push_back(std::string(h.Command) + (missing ? "*" : h.HelpSuperScript));
        }
        std::string text = "The following commands are recognized (* => unimplemented, + => extension).\n";
        text += JoinLines(HelpRows(names)) + "\n" + s.EndOfHelpLine;
        cmd.Reply.SetCode(R::kHelp);
        cmd.Reply.TextLines() = SplitLines(text);
        if (s.EndOfHelpLine.empty()) cmd.Reply.TextLines().push_back("");
        return;
    }
    const std::string word = UpperAscii(cmd.ParamWords[0]);
    for (const auto& h : MainCommands()) {
        if (word != h.Command) continue;
        // A hidden or unavailable command gets the same "Unknown command" reply as a word not in
        // the table.
        if (!h.HelpVisible || !Available(s, h)) break;
        const bool missing = !HookAssigned(s, h.Hook) || (word == "SYST" && SystUnimplemented(s));
        const char* alt = missing ? UnimplementedHelp(word) : nullptr;
        cmd.SetReply(R::kHelp, alt ? alt : h.Description);
        return;
    }
    cmd.SetReply(R::kNotImplemented, Fill("Unknown command %s.", word));
}

void CmdSyst(TCommand& cmd) {
    const auto& s = cmd.Server;
    if (SystUnimplemented(s)) {
        cmd.SetReply(R::kActionNotTaken, "\"SYST\" Command not implemented.");
        return;
    }
    // DOS-style formats report Windows_NT, the custom format its CustomSystID, and every other
    // format the Unix type.
    switch (s.DirFormat) {
        case FTPDirFormat::ftpdfDOS:
        case FTPDirFormat::ftpdfOSDependent: cmd.SetReply(R::kSystemType, "Windows_NT"); break;
        case FTPDirFormat::ftpdfCustom: cmd.SetReply(R::kSystemType, s.CustomSystID); break;
        default: cmd.SetReply(R::kSystemType, "UNIX Type: L8"); break;
    }
}

void CmdStat(TCommand& cmd) {
    auto& ctx = cmd.Context;
    const auto& channel = ctx.DataChannel();
    const bool transferring = channel && channel->Transferring;
    // Without arguments, or while a transfer runs, only the short status is sent, so no listing
    // goes over the control connection during a transfer.
    if (cmd.ParamWords.empty() || transferring) {
        cmd.SetReply(R::kSystemStatus, "System status\nEnd of Status");
        return;
    }
    std::string switches, path_text = cmd.Params;
    // A leading '-' word is taken as listing switches. For example, "-la /pub" gives switches
    // "-la" and path "/pub".
    if (path_text[0] == '-') {
        const auto sp = path_text.find(' ');
        switches = path_text.substr(0, sp);
        path_text = sp == std::string::npos ? std::string() : path_text.substr(sp + 1);
    }
    std::string path = ResolvePath(ctx.CurrentDir, ctx.PathArg(path_text));
    if (path.empty() || path.back() != '/') path += '/';
    TFTPListOutput out;
    PrepareListing(cmd, out, "");
    ListingStore store;  // a large folder is held compactly while it is sorted
    // Collect must come before the hook runs: it makes the output hand its items to the store in
    // blocks as the hook adds them, and Flush passes the last partial block.
    store.Collect(out);
    if (cmd.Server.OnListDirectory) cmd.Server.OnListDirectory(ctx, path, out, switches, "");
    out.Flush();
    const TextEncoding enc = ctx.NLSTUtf8 ? TextEncoding::teUTF8 : TextEncoding::teASCII;
    // The listing goes out raw between this opening line and the closing reply set below, always
    // in long form.
    std::string wire = "213-File status okay; about to open data connection.\r\n";
    auto lines = ListingLines::List(std::move(store), out, true, std::time(nullptr));
    for (std::string line; lines.Next(line);) {
        wire += EncodeText(line, enc) + "\r\n";
        // The text is sent every 64 KiB, so memory stays bounded however large the folder.
        if (wire.size() >= 64 * 1024) {  // sent in blocks, never held whole
            ctx.SendRaw(wire);
            wire.clear();
        }
    }
    ctx.SendRaw(wire);
    cmd.SetReply(R::kFileStatus, "End of Status");
}

void CmdSite(TCommand& cmd) {
    cmd.Reply.Clear();
    // This command's own reply is cleared and suppressed. An unmatched subcommand gets an explicit
    // reply quoting the whole "SITE ..." text.
    cmd.PerformReply = false;
    if (!cmd.Server.Dispatch(SITECommands(), cmd.Context, cmd.Params)) {
        cmd.Context.SendReply(TReplyFTP(R::kUnknown, Fill("'%s': command not understood.", "SITE " + cmd.Params)));
    }
}

void CmdSiteHelp(TCommand& cmd) {
    std::vector<std::string> names;
    for (const auto& h : SITECommands()) {
        // HELP itself is left out of its own list.
        if (h.HelpVisible && !h.Unavailable && std::string_view(h.Command) != "HELP") names.push_back(h.Command);
    }
    cmd.SetReply(R::kHelp, "The following SITE commands are supported:\n" + JoinLines(HelpRows(names)));
}

void CmdSiteInvalid(TCommand& cmd) { cmd.SetReply(R::kUnknown, "Invalid SITE command."); }

void CmdSiteNotImplemented(TCommand& cmd) {
    cmd.SetReply(R::kActionNotTaken, Fill("\"%s\" Command not implemented.", cmd.Handler.Command));
}

void CmdSiteDirstyle(TCommand& cmd) {
    const auto fmt = cmd.Server.DirFormat;
    // DIRSTYLE exists only for the DOS-style formats, matching FEAT, which advertises it only
    // then.
    if (fmt != FTPDirFormat::ftpdfDOS && fmt != FTPDirFormat::ftpdfOSDependent) {
        cmd.SetReply(R::kUnknown, "Invalid SITE command.");
        return;
    }
    if (!cmd.Context.Authenticated) {
        cmd.SetReply(R::kNotLoggedIn, "Not logged in.");
        return;
    }
    // Each call toggles the setting, which also changes whether FEAT advertises "aT".
    cmd.Context.MSDOSListing = !cmd.Context.MSDOSListing;
    cmd.SetReply(R::kOk, Fill("MSDOS-like directory output is %s", cmd.Context.MSDOSListing ? "on" : "off"));
}

void CmdSiteZone(TCommand& cmd) {
    const long minutes = platform::UtcOffsetMinutes(platform::LogClock::now());
    // Minutes carry their own minus sign, so -300 gives "UTC-300", 60 gives "UTC+60" and 0 gives
    // "UTC+0".
    cmd.SetReply(R::kZone, (minutes < 0 ? "UTC" : "UTC+") + std::to_string(minutes));
}

void CmdSiteUtime(TCommand& cmd) {
    const auto& w = cmd.ParamWords;
    // The first word must be exactly 14 digits; anything else is answered as an unknown command.
    const bool stamp = !w.empty() && w[0].size() == 14 && w[0].find_first_not_of("0123456789") == std::string::npos;
    if (!stamp) {
        cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine));
        return;
    }
    // Times are not settable here; saying "changed" would be false.
    cmd.SetReply(R::kActionNotTaken, "\"UTIME\" Command not implemented.");
}

void CmdSiteChmod(TCommand& cmd) {
    // "SITE CHMOD 644 name": octal permission digits, then the name (which may hold spaces).
    const auto sp = cmd.Params.find(' ');
    const std::string digits = cmd.Params.substr(0, sp);
    // For example, "644 a b.txt" gives digits "644" and name "a b.txt". One to four octal digits
    // and a non-empty name are required.
    if (sp == std::string::npos || sp + 1 >= cmd.Params.size() || digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("01234567") != std::string::npos) {
        cmd.SetReply(R::kSyntaxParams, "Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename");
        return;
    }
    if (!cmd.Server.OnSetPermissions) {
        cmd.SetReply(R::kActionNotTaken, "\"CHMOD\" Command not implemented.");
        return;
    }
    // SECURITY: only the nine permission bits; set-user-id, set-group-id and sticky bits
    // are not a client's to set.
    const unsigned mode = static_cast<unsigned>(std::stoul(digits, nullptr, 8)) & 0777u;
    // The name is resolved against the current directory before it is passed to the hook.
    cmd.Server.OnSetPermissions(cmd.Context, ResolvePath(cmd.Context.CurrentDir, cmd.Params.substr(sp + 1)), mode);
    cmd.SetReply(R::kOk, "SITE CHMOD command successful.");
}

}  // namespace quay::ftp
