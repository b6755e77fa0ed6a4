// The main command table in registration order, and the routines for login, folders,
// transfer parameters, renames and OPTS.
#include "ftp/path_resolve.h"
#include "ftp/routines.h"
#include "ftp/server.h"

#include <array>
#include <charconv>
#include <ctime>
#include <thread>

namespace quay::ftp {

namespace {

using L = LoginRule;
using R = ReplyCode;

// Hook names HELP checks; a command whose hook is unassigned is marked "*".
constexpr const char* kRetrieve = "retrieve";
constexpr const char* kStore = "store";
constexpr const char* kRename = "rename";
constexpr const char* kDelete = "delete";
constexpr const char* kList = "list";
constexpr const char* kChdir = "chdir";
constexpr const char* kRmdir = "rmdir";
constexpr const char* kMkdir = "mkdir";
constexpr const char* kFileDate = "filedate";
constexpr const char* kSetFileDate = "setfiledate";

// Columns: word, login rule, failure code, routine, help text, listed by HELP,
// HELP superscript, served by a hook this system lacks, hook.
const TCommandHandler kMain[] = {
    {"USER", L::kNone, R::kUnknown, CmdUser, "Syntax: USER <sp> username"},
    {"PASS", L::kNone, R::kUnknown, CmdPass, "Syntax: PASS <sp> password"},
    {"ACCT", L::kNone, R::kUnknown, CmdNotImplemented502, "ACCT        (specify account); unimplemented.", true, "*"},
    {"CWD", L::kRequired, R::kActionNotTaken, CmdCwd, "Syntax: CWD [ <sp> directory-name ]", true, "", false, kChdir},
    {"CDUP", L::kRequired, R::kActionNotTaken, CmdCdup, "Syntax: CDUP (change to parent directory)", true, "", false, kChdir},
    {"SMNT", L::kNone, R::kUnknown, CmdNotImplemented502, "SMNT        (structure mount); unimplemented.", true, "*"},
    {"QUIT", L::kNone, R::kUnknown, CmdQuit, "Syntax: QUIT (terminate service)"},
    {"REIN", L::kRequired, R::kUnknown, CmdRein, "Syntax: REIN (reinitialize server state)"},
    {"PORT", L::kRequired, R::kUnknown, CmdPort, "Syntax: PORT <sp> b0, b1, b2, b3, b4"},
    {"PASV", L::kRequired, R::kUnknown, CmdPasv, "Syntax: PASV (set server in passive mode)"},
    {"P@SW", L::kRequired, R::kUnknown, CmdPasv, "", false},
    {"TYPE", L::kRequired, R::kUnknown, CmdType, "Syntax: TYPE <sp> [ A | E | I | L ]"},
    {"STRU", L::kRequired, R::kUnknown, CmdStru, "Syntax: STRU (specify file structure)"},
    {"MODE", L::kRequired, R::kSyntaxParams, CmdMode, "Syntax: MODE (specify transfer mode)"},
    {"RETR", L::kRequired, R::kActionNotTaken, CmdRetr, "Syntax: RETR <sp> file-name", true, "", false, kRetrieve},
    {"STOR", L::kRequired, R::kStorageAborted, CmdStor, "Syntax: STOR <sp> file-name", true, "", false, kStore},
    {"STOU", L::kRequired, R::kStorageAborted, CmdStou, "Syntax: STOU <sp> file-name", true, "", false, kStore},
    {"APPE", L::kRequired, R::kActionNotTaken, CmdAppe, "Syntax: APPE <sp> file-name", true, "", false, kStore},
    {"ALLO", L::kRequired, R::kActionNotTaken, CmdAllo, "Syntax: ALLO allocate storage (vacuously)"},
    {"REST", L::kRequired, R::kActionNotTaken, CmdRest, "Syntax: REST (restart command)"},
    {"RNFR", L::kRequired, R::kActionNotTaken, CmdRnfr, "Syntax: RNFR <sp> file-name", true, "", false, kRename},
    {"RNTO", L::kRequired, R::kActionNotTaken, CmdRnto, "Syntax: RNTO <sp> file-name", true, "", false, kRename},
    {"ABOR", L::kRequired, R::kActionNotTaken, CmdAbor, "Syntax: ABOR (abort operation)"},
    {"DELE", L::kRequiredFileAction, R::kActionNotTaken, CmdDele, "Syntax: DELE <sp> file-name", true, "", false, kDelete},
    {"RMD", L::kRequired, R::kActionNotTaken, CmdRmd, "Syntax: RMD <sp> path-name", true, "", false, kRmdir},
    {"MKD", L::kRequired, R::kActionNotTaken, CmdMkd, "Syntax: MKD <sp> path-name", true, "", false, kMkdir},
    {"PWD", L::kRequired, R::kActionNotTaken, CmdPwd, "Syntax: PWD (return current directory)"},
    {"LIST", L::kRequired, R::kFileUnavailable, CmdList, "Syntax: LIST [ <sp> path-name ]", true, "", false, kList},
    {"NLST", L::kRequired, R::kFileUnavailable, CmdNlst, "Syntax: NLST [ <sp> path-name ]", true, "", false, kList},
    {"SITE", L::kNone, R::kSyntaxParams, CmdSite, "Syntax: SITE (site-specific commands)"},
    {"SYST", L::kRequired, R::kSyntaxParams, CmdSyst, "Syntax: SYST (get type of operating system)"},
    {"STAT", L::kRequired, R::kFileUnavailable, CmdStat, "Syntax: STAT [ <sp> path-name ]"},
    {"NOOP", L::kNone, R::kActionNotTaken, CmdNoop, "Syntax: NOOP"},
    {"XMKD", L::kRequired, R::kStorageAborted, CmdMkd, "Syntax: XMKD <sp> path-name", true, "", false, kMkdir},
    {"XCWD", L::kRequired, R::kActionNotTaken, CmdCwd, "Syntax: XCWD [ <sp> directory-name ]", true, "", false, kChdir},
    {"XRMD", L::kRequired, R::kStorageAborted, CmdRmd, "Syntax: XRMD <sp> path-name", true, "", false, kRmdir},
    {"XPWD", L::kRequired, R::kNotImplemented, CmdPwd, "Syntax: PWD (return current directory)"},
    {"XCUP", L::kRequired, R::kStorageAborted, CmdCdup, "Syntax: XCUP (change to parent directory)", true, "", false, kChdir},
    {"FEAT", L::kNone, R::kSyntaxParams, CmdFeat, "Syntax: FEAT (returns feature list)"},
    {"OPTS", L::kNone, R::kSyntaxParams, CmdOpts, "Syntax: OPTS <sp> command [<sp> options]"},
    {"SIZE", L::kRequired, R::kActionNotTaken, CmdSize, "Syntax: SIZE <sp> path-name"},
    {"EPSV", L::kRequired, R::kSyntaxParams, CmdEpsv, "Syntax: EPSV (returns port |||port|)"},
    {"EPRT", L::kRequired, R::kSyntaxParams, CmdEprt, "Syntax: EPRT <sp> |proto|addr|port|"},
    {"MDTM", L::kRequired, R::kActionNotTaken, CmdMdtm, "Syntax: MDTM <sp> path-name", true, "", false, kFileDate},
    {"AUTH", L::kNone, R::kSyntaxParams, CmdUnrecognised, "", true, "", true},
    {"PBSZ", L::kNone, R::kSyntaxParams, CmdUnrecognised, "", true, "", true},
    {"PROT", L::kNone, R::kSyntaxParams, CmdNotImplemented550, "", true, "", true},
    {"CCC", L::kNone, R::kUnknown, CmdUnrecognised, "", true, "", true},
    {"MIC", L::kNone, R::kUnknown, CmdUnrecognised, "", true, "*", true},
    {"CONF", L::kNone, R::kUnknown, CmdUnrecognised, "", true, "*", true},
    {"ENC", L::kNone, R::kUnknown, CmdUnrecognised, "", true, "*", true},
    {"MLSD", L::kRequired, R::kActionNotTaken, CmdMlsd, "Syntax: MLSD [ <sp> path-name ]"},
    {"MLST", L::kRequired, R::kActionNotTaken, CmdMlst, "Syntax: MLST [ <sp> path-name ]"},
    {"MFMT", L::kRequired, R::kActionNotTaken, CmdMfmt, "Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name", true, "",
     false, kSetFileDate},
    {"MFCT", L::kRequired, R::kActionNotTaken, CmdUnrecognised, "Syntax: MFCT [ATime] [Path-name]"},
    {"MFF", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"MD5", L::kRequired, R::kParamNotImplemented, CmdUnrecognised, "", true, "", true},
    {"MMD5", L::kRequired, R::kParamNotImplemented, CmdUnrecognised, "", true, "", true},
    {"XCRC", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"COMB", L::kNone, R::kActionNotTaken, CmdNotImplemented550, "", true, "", true},
    {"SSCN", L::kNone, R::kActionNotTaken, CmdNotImplemented550, "", true, "", true},
    {"CPSV", L::kNone, R::kUnknown, CmdUnrecognised, "", true, "", true},
    {"XMD5", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"XSHA1", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"XSHA256", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"XSHA512", L::kNone, R::kActionNotTaken, CmdUnrecognised, "", true, "", true},
    {"AVBL", L::kRequiredFileAction, R::kUnknown, CmdNotImplemented550, "", true, "", true},
    {"DSIZ", L::kRequiredFileAction, R::kUnknown, CmdNotImplemented550, "", true, "", true},
    {"RMDA", L::kRequiredFileAction, R::kActionNotTaken, CmdNotImplemented550, "", true, "", true},
    {"CLNT", L::kNone, R::kActionNotTaken, CmdClnt, "Syntax: CLNT<space><clientname>"},
    {"SPSV", L::kRequired, R::kUnknown, CmdSpsv, "Syntax: SPSV (set server in passive mode)"},
    {"HOST", L::kNone, R::kParamNotImplemented, CmdUnrecognised, "", true, "", true},
    {"MLFL", L::kNone, R::kUnknown, CmdNotImplemented502, "MLFL        (mail file); unimplemented.", true, "*"},
    {"MAIL", L::kNone, R::kUnknown, CmdNotImplemented502, "MAIL        (mail to user); unimplemented.", true, "*"},
    {"MSND", L::kNone, R::kUnknown, CmdNotImplemented502, "MSND        (mail send to terminal); unimplemented.", true, "*"},
    {"MSOM", L::kNone, R::kUnknown, CmdNotImplemented502, "MSOM        (mail send to terminal or mailbox); unimplemented.", true, "*"},
    {"MSAM", L::kNone, R::kUnknown, CmdNotImplemented502, "MSAM        (mail send to terminal and mailbox); unimplemented.", true, "*"},
    {"MRSQ", L::kNone, R::kUnknown, CmdNotImplemented502, "MRSQ        (mail recipient scheme question); unimplemented.", true, "*"},
    {"MRCP", L::kNone, R::kUnknown, CmdNotImplemented502, "MRCP        (mail recipient); unimplemented.", true, "*"},
    {"HELP", L::kNone, R::kUnknown, CmdHelp, "Syntax: HELP [ <sp> <string> ]"},
    // The scrambled-login extension is not offered; its word is answered as unrecognised.
    {"XAUT", L::kNone, R::kUnknown, CmdUnrecognised, "", false, "", true},
};

const TCommandHandler kOpts[] = {
    {"MLST", L::kNone, R::kSyntaxParams, CmdOptsMlst},
    {"MODE Z", L::kNone, R::kSyntaxParams, CmdOptsModeZ},
    {"UTF-8", L::kNone, R::kSyntaxParams, CmdOptsUtf8Dash},
    {"UTF8", L::kNone, R::kSyntaxParams, CmdOptsUtf8},
};

const char* const kSiteUtimeHelp =
    "Syntax:  SITE UTIME <file> <access-time> <modification-time> <creation time>\n"
    "         Each timestamp must be in the format YYYYMMDDhhmmss";

const TCommandHandler kSite[] = {
    {"HELP", L::kRequired, R::kSyntaxParams, CmdSiteHelp, "Syntax: SITE HELP [ <sp> <string> ]"},
    {"ATTRIB", L::kRequired, R::kSyntaxParams, CmdSiteInvalid, "Syntax: SITE ATTRIB<SP>Attribs<SP>Filename", true, "", true},
    {"UMASK", L::kRequired, R::kSyntaxParams, CmdSiteNotImplemented, "Syntax: SITE UMASK", true, "", true},
    {"CHMOD", L::kRequired, R::kSyntaxParams, CmdSiteInvalid, "Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename", true, "", true},
    {"CHOWN", L::kRequired, R::kSyntaxParams, CmdSiteNotImplemented, "Syntax: SITE CHOWN<SP>Owner[:Group]<SP>Filename<CRLF>", true, "", true},
    {"CHGRP", L::kRequired, R::kSyntaxParams, CmdSiteNotImplemented, "Syntax: SITE CHGRP<SP>Group<SP>Filename<CRLF>", true, "", true},
    {"DIRSTYLE", L::kNone, R::kSyntaxParams, CmdSiteDirstyle, "Syntax: SITE DIRSTYLE (toggle directory format)", true, "", true},
    {"ZONE", L::kNone, R::kNotLoggedIn, CmdSiteZone, "Syntax: SITE ZONE (returns the server offset from GMT)"},
    {"UTIME", L::kRequired, R::kNotLoggedIn, CmdSiteUtime, kSiteUtimeHelp, true, "", true},
};

}  // namespace

THandlerTable MainCommands() { return kMain; }
THandlerTable OPTSCommands() { return kOpts; }
THandlerTable SITECommands() { return kSite; }

std::string ResolveParam(TCommand& cmd) { return ResolvePath(cmd.Context.CurrentDir, cmd.Params); }

void CmdUser(TCommand& cmd) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    ctx.Authenticated = false;
    for (const auto& anon : srv.AnonymousAccounts) {
        if (srv.AllowAnonymousLogin && UpperAscii(anon) == UpperAscii(cmd.Params)) {
            ctx.UserType = TFTPUserType::utAnonymousUser;
            ctx.Username = cmd.Params;
            cmd.SetReply(R::kNeedPassword, "Anonymous login OK, send e-mail as password.");
            return;
        }
    }
    ctx.UserType = TFTPUserType::utNormalUser;
    if (cmd.Params.empty()) {
        cmd.SetReply(R::kNeedAccount, "Need account for login.");
        return;
    }
    ctx.Username = cmd.Params;
    cmd.SetReply(R::kNeedPassword, "User name okay, need password.");
}

namespace {
void LoginRefused(TCommand& cmd) {
    auto& ctx = cmd.Context;
    ctx.Password.clear();
    ++ctx.PasswordAttempts;
    // SECURITY: every refused password waits, so guessing costs time (RFC 2577).
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.UserSecurity.InvalidPassDelay));
    if (ctx.UserSecurity.PasswordAttempts != 0 && ctx.PasswordAttempts >= ctx.UserSecurity.PasswordAttempts) {
        cmd.SetReply(R::kNotAvailable, "Service not available, closing control connection.");
        cmd.Disconnect = true;
    } else {
        cmd.SetReply(R::kNotLoggedIn, "Not logged in.");
    }
}

void LoginAccepted(TCommand& cmd, const char* text) {
    auto& ctx = cmd.Context;
    ctx.Authenticated = true;
    ctx.PasswordAttempts = 0;
    cmd.Server.NoteLogin(ctx);
    if (cmd.Server.OnAfterUserLogin) cmd.Server.OnAfterUserLogin(ctx);
    cmd.SetReply(R::kLoggedIn, text);
}
}  // namespace

void CmdPass(TCommand& cmd) {
    auto& ctx = cmd.Context;
    ctx.Authenticated = false;
    ctx.Password = cmd.Params;
    switch (ctx.UserType) {
        case TFTPUserType::utNone:
            cmd.SetReply(R::kBadSequence, "Login with USER first.");
            return;
        case TFTPUserType::utNormalUser: {
            bool ok = false;
            try {
                if (cmd.Server.OnUserLogin) cmd.Server.OnUserLogin(ctx, ctx.Username, ctx.Password, ok);
            } catch (const std::exception& e) {
                cmd.SetReply(R::kBadSequence, e.what());
                return;
            }
            if (ok) LoginAccepted(cmd, "User logged in, proceed.");
            else LoginRefused(cmd);
            return;
        }
        case TFTPUserType::utAnonymousUser: {
            const bool ok = !ctx.Password.empty() &&
                            (!cmd.Server.AnonymousPassStrictCheck || ctx.Password.find_first_of("@.") != std::string::npos);
            if (ok) {
                LoginAccepted(cmd, "Anonymous user logged in, proceed.");
            } else {
                ctx.UserType = TFTPUserType::utNone;
                LoginRefused(cmd);
            }
            return;
        }
    }
}

void CmdNotImplemented502(TCommand& cmd) {
    cmd.SetReply(R::kNotImplemented, Fill("\"%s\" Command not implemented.", cmd.Handler.Command));
}

void CmdNotImplemented550(TCommand& cmd) {
    cmd.SetReply(R::kActionNotTaken, Fill("\"%s\" Command not implemented.", cmd.Handler.Command));
}

void CmdUnrecognised(TCommand& cmd) { cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine)); }

void CmdCwd(TCommand& cmd) {
    std::string dir = ChangeDirArgument(cmd.Context.CurrentDir, cmd.Params);
    if (cmd.Server.OnChangeDirectory) cmd.Server.OnChangeDirectory(cmd.Context, dir);
    cmd.Context.CurrentDir = dir;
    cmd.SetReply(R::kFileActionOk, Fill("%s Command successful.", cmd.Handler.Command));
}

void CmdCdup(TCommand& cmd) {
    std::string dir = ResolvePath(cmd.Context.CurrentDir, "../");
    if (cmd.Server.OnChangeDirectory) cmd.Server.OnChangeDirectory(cmd.Context, dir);
    cmd.Context.CurrentDir = dir;
    cmd.SetReply(R::kFileActionOk, Fill("\"%s\" is working directory.", QuotePathName(dir)));
}

void CmdQuit(TCommand& cmd) {
    cmd.SetReply(R::kClosingControl, "Goodbye.");
    cmd.Disconnect = true;
}

void CmdRein(TCommand& cmd) {
    cmd.Context.Reinitialize();
    cmd.SetReply(R::kServiceReady, "Service ready for new user.");
}

namespace {
std::string FirstWordUpper(const TCommand& cmd) {
    return cmd.ParamWords.empty() ? std::string() : UpperAscii(cmd.ParamWords[0]);
}
}  // namespace

void CmdType(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    if (w == "A" || w == "I") {
        cmd.Context.DataType = w == "A" ? TFTPDataType::ftASCII : TFTPDataType::ftBinary;
        cmd.SetReply(R::kOk, Fill("Type set to %s.", w));
    }
}

void CmdStru(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    if (w == "F" || w == "R" || w == "P") {
        cmd.Context.DataStruct = w == "F" ? TFTPDataStruct::dsFile : w == "R" ? TFTPDataStruct::dsRecord : TFTPDataStruct::dsPage;
        cmd.SetReply(R::kOk, Fill("Structure set to %s.", w));
    }
}

void CmdMode(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    if (w == "S") {
        cmd.Context.DataMode = TFTPDataMode::dmStream;
        cmd.SetReply(R::kOk, "Mode set to S.");
    } else if (w.size() == 1) {
        // Deflate needs a compressor, which this server does not configure.
        cmd.SetReply(R::kParamNotImplemented, "Unimplemented mode.");
    }
}

namespace {
// Leading decimal number of `s` (optional sign); 0 when there is none or it overflows.
std::int64_t ParseDecimal(std::string_view s) {
    std::int64_t v = 0;
    const char* b = s.data();
    if (!s.empty() && s[0] == '+') ++b;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
}

std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}
}  // namespace

void CmdAllo(TCommand& cmd) {
    if (cmd.Params.empty()) {
        cmd.SetReply(R::kParamNotImplemented, "Command not implemented for that parameter.");
        return;
    }
    std::string p = cmd.Params;
    if (p.size() >= 2 && (p[0] == 'R' || p[0] == 'r') && p[1] == ' ') p.erase(0, 2);
    const auto words = SplitWords(Trim(p));
    const std::int64_t v = words.empty() ? 0 : ParseDecimal(words[0]);
    // Recorded only: the size never pre-sizes a stored file.
    cmd.Context.ALLOSize = v >= INT32_MIN && v <= INT32_MAX ? v : 0;
    cmd.SetReply(R::kOk, "ALLO Command successful.");
}

void CmdRest(TCommand& cmd) {
    // 64-bit, so transfers of files above 2 GiB can resume. What is not a number that fits
    // is refused rather than read as 0, which would restart a resumed transfer from scratch.
    const std::string text = Trim(cmd.Params);
    std::int64_t v = 0;
    const char* b = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const auto [p, ec] = std::from_chars(b, text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
        cmd.SetReply(R::kSyntaxParams, "Syntax error in parameters or arguments.");
        return;
    }
    cmd.Context.RESTPos = v;
    cmd.SetReply(R::kPending, "Requested file action pending further information.");
}

void CmdRnfr(TCommand& cmd) {
    cmd.Context.RNFR = ResolveParam(cmd);
    cmd.SetReply(R::kPending, "Requested file action pending further information.");
}

void CmdRnto(TCommand& cmd) {
    const std::string from = cmd.Context.RNFR;
    cmd.Context.RNFR.clear();
    if (cmd.Server.OnRenameFile) cmd.Server.OnRenameFile(cmd.Context, from, ResolveParam(cmd));
    cmd.Reply.SetCode(R::kFileActionOk);
}

void CmdDele(TCommand& cmd) {
    if (cmd.Server.OnDeleteFile) cmd.Server.OnDeleteFile(cmd.Context, ResolveParam(cmd));
    cmd.SetReply(R::kFileActionOk, "Requested file action okay, completed.");
}

void CmdRmd(TCommand& cmd) {
    std::string path = ResolvePath(cmd.Context.CurrentDir, StripOneTrailingSeparator(cmd.Params));
    if (cmd.Server.OnRemoveDirectory) cmd.Server.OnRemoveDirectory(cmd.Context, path);
    cmd.SetReply(R::kFileActionOk, "Requested file action okay, completed.");
}

void CmdMkd(TCommand& cmd) {
    std::string path = ResolvePath(cmd.Context.CurrentDir, StripOneTrailingSeparator(cmd.Params));
    if (cmd.Server.OnMakeDirectory) cmd.Server.OnMakeDirectory(cmd.Context, path);
    cmd.SetReply(R::kPathCreated, "Requested file action okay, completed.");
}

void CmdPwd(TCommand& cmd) {
    cmd.SetReply(R::kPathCreated, Fill("\"%s\" is working directory.", QuotePathName(cmd.Context.CurrentDir)));
}

void CmdNoop(TCommand& cmd) { cmd.SetReply(R::kOk, "NOOP Command successful."); }

void CmdSize(TCommand& cmd) {
    std::int64_t size = -1;
    if (cmd.Server.OnGetFileSize) cmd.Server.OnGetFileSize(cmd.Context, ResolveParam(cmd), size);
    if (size >= 0) cmd.SetReply(R::kFileStatus, std::to_string(size));
    else cmd.SetReply(R::kActionNotTaken, "Requested action aborted: local error in processing.");
}

void CmdMdtm(TCommand& cmd) {
    if (!cmd.Server.OnGetFileDate) {
        cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine));
        return;
    }
    std::int64_t utc = 0;
    cmd.Server.OnGetFileDate(cmd.Context, ResolveParam(cmd), utc);
    cmd.SetReply(R::kFileStatus, UtcTimeText(utc));
}

void CmdMfmt(TCommand& cmd) {
    if (!cmd.Server.OnSetModifiedTime) {
        cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine));
        return;
    }
    const auto sp = cmd.Params.find(' ');
    std::int64_t utc = 0;
    if (sp == std::string::npos || sp + 1 >= cmd.Params.size() || !ParseUtcTimeText(cmd.Params.substr(0, sp), utc)) {
        cmd.SetReply(R::kSyntaxParams, "Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name");
        return;
    }
    const std::string name = cmd.Params.substr(sp + 1);
    cmd.Server.OnSetModifiedTime(cmd.Context, ResolvePath(cmd.Context.CurrentDir, name), utc);
    cmd.SetReply(R::kFileStatus, "Modify=" + UtcTimeText(utc) + "; " + name);
}

void CmdClnt(TCommand& cmd) { cmd.SetReply(R::kOk, "Noted."); }

void CmdOpts(TCommand& cmd) {
    cmd.Reply.Clear();
    const std::string first = cmd.ParamWords.empty() ? std::string() : UpperAscii(cmd.ParamWords[0]);
    if ((first == "MLST" && !cmd.Server.OnListDirectory) ||
        !cmd.Server.Dispatch(OPTSCommands(), cmd.Context, cmd.Params)) {
        cmd.SetReply(R::kSyntaxParams, "Option not recognized.");
        return;
    }
    cmd.PerformReply = false;
}

void CmdOptsMlst(TCommand& cmd) {
    if (cmd.Params.find(' ') != std::string::npos) {
        cmd.SetReply(R::kSyntaxParams, "Invalid MLST options");
        return;
    }
    TFactSet facts = 0;
    std::size_t i = 0;
    const std::string& p = cmd.Params;
    while (i <= p.size()) {
        auto j = p.find(';', i);
        if (j == std::string::npos) j = p.size();
        const std::string name = UpperAscii(p.substr(i, j - i));
        // Only the facts this server offers are accepted; others are ignored.
        if (name == "TYPE") facts |= ItemType;
        else if (name == "SIZE") facts |= Size;
        else if (name == "MODIFY") facts |= Modify;
        i = j + 1;
    }
    cmd.Context.MLSOpts = facts;
    std::string text = "MLST OPTS ";
    if (facts & Size) text += "size;";
    if (facts & ItemType) text += "type;";
    if (facts & Modify) text += "modify;";
    cmd.SetReply(R::kOk, Trim(text));
}

void CmdOptsModeZ(TCommand& cmd) {
    int level = cmd.Context.ZLevel;
    const auto& w = cmd.ParamWords;
    bool ok = w.size() % 2 == 0;
    for (std::size_t i = 0; ok && i < w.size(); i += 2) {
        const std::string name = UpperAscii(w[i]), value = UpperAscii(w[i + 1]);
        const bool numeric = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
                             value.size() < 10;
        if (name == "ENGINE") continue;
        if (name == "LEVEL" && numeric && std::stoi(value) <= 7) level = std::stoi(value);
        else if ((name == "METHOD" || name == "BLOCKSIZE") && numeric) continue;
        else if (name == "EXTRA" && (value == "ON" || value == "OFF")) continue;
        else ok = false;
    }
    if (!ok) {
        cmd.SetReply(R::kSyntaxParams, "Invalid MODE Z options");
        return;
    }
    cmd.Context.ZLevel = level;
    cmd.SetReply(R::kOk, "MODE Z ENGINE set to ZLIB.\nMODE Z LEVEL set to " + std::to_string(level) +
                              ".\nMODE Z METHOD set to 8.");
}

void CmdOptsUtf8Dash(TCommand& cmd) {
    const std::string p = UpperAscii(cmd.Params);
    if (!p.empty() && p != "NLST") {
        cmd.SetReply(R::kSyntaxParams, Fill("Invalid %s options", cmd.Params));
        return;
    }
    cmd.Context.NLSTUtf8 = p == "NLST";
    cmd.Context.Encoding = TextEncoding::teUTF8;
    cmd.SetReply(R::kOk, "Ok");
}

void CmdOptsUtf8(TCommand& cmd) {
    const std::string p = UpperAscii(cmd.Params);
    if (p != "ON" && p != "OFF") {
        cmd.SetReply(R::kSyntaxParams, Fill("Invalid %s options", cmd.Params));
        return;
    }
    cmd.Context.NLSTUtf8 = p == "ON";
    cmd.Context.Encoding = p == "ON" ? TextEncoding::teUTF8 : TextEncoding::te8Bit;
    cmd.SetReply(R::kOk, "Ok");
}

}  // namespace quay::ftp
