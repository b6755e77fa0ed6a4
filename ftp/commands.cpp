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
constexpr const char* kSetPermissions = "setpermissions";

// Rows leave out the fields that keep their defaults: no help text, listed by HELP, no
// superscript, served here, no hook.
// clang-format off: one command per row, its columns named
const TCommandHandler kMain[] = {
    {.Command = "USER",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdUser,
     .Description = "Syntax: USER <sp> username"},
    {.Command = "PASS",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdPass,
     .Description = "Syntax: PASS <sp> password"},
    {.Command = "ACCT",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "ACCT        (specify account); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "CWD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdCwd,
     .Description = "Syntax: CWD [ <sp> directory-name ]",
     .Hook = kChdir},
    {.Command = "CDUP",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdCdup,
     .Description = "Syntax: CDUP (change to parent directory)",
     .Hook = kChdir},
    {.Command = "SMNT",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "SMNT        (structure mount); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "QUIT",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdQuit,
     .Description = "Syntax: QUIT (terminate service)"},
    {.Command = "REIN",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdRein,
     .Description = "Syntax: REIN (reinitialize server state)"},
    {.Command = "PORT",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdPort,
     .Description = "Syntax: PORT <sp> b0, b1, b2, b3, b4"},
    {.Command = "PASV",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdPasv,
     .Description = "Syntax: PASV (set server in passive mode)"},
    {.Command = "P@SW", .Login = L::kRequired, .FailCode = R::kUnknown, .OnCommand = CmdPasv, .HelpVisible = false},
    {.Command = "TYPE",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdType,
     .Description = "Syntax: TYPE <sp> [ A | E | I | L ]"},
    {.Command = "STRU",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdStru,
     .Description = "Syntax: STRU (specify file structure)"},
    {.Command = "MODE",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdMode,
     .Description = "Syntax: MODE (specify transfer mode)"},
    {.Command = "RETR",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdRetr,
     .Description = "Syntax: RETR <sp> file-name",
     .Hook = kRetrieve},
    {.Command = "STOR",
     .Login = L::kRequired,
     .FailCode = R::kStorageAborted,
     .OnCommand = CmdStor,
     .Description = "Syntax: STOR <sp> file-name",
     .Hook = kStore},
    {.Command = "STOU",
     .Login = L::kRequired,
     .FailCode = R::kStorageAborted,
     .OnCommand = CmdStou,
     .Description = "Syntax: STOU <sp> file-name",
     .Hook = kStore},
    {.Command = "APPE",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdAppe,
     .Description = "Syntax: APPE <sp> file-name",
     .Hook = kStore},
    {.Command = "ALLO",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdAllo,
     .Description = "Syntax: ALLO allocate storage (vacuously)"},
    {.Command = "REST",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdRest,
     .Description = "Syntax: REST (restart command)"},
    {.Command = "RNFR",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdRnfr,
     .Description = "Syntax: RNFR <sp> file-name",
     .Hook = kRename},
    {.Command = "RNTO",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdRnto,
     .Description = "Syntax: RNTO <sp> file-name",
     .Hook = kRename},
    {.Command = "ABOR",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdAbor,
     .Description = "Syntax: ABOR (abort operation)"},
    {.Command = "DELE",
     .Login = L::kRequiredFileAction,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdDele,
     .Description = "Syntax: DELE <sp> file-name",
     .Hook = kDelete},
    {.Command = "RMD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdRmd,
     .Description = "Syntax: RMD <sp> path-name",
     .Hook = kRmdir},
    {.Command = "MKD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdMkd,
     .Description = "Syntax: MKD <sp> path-name",
     .Hook = kMkdir},
    {.Command = "PWD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdPwd,
     .Description = "Syntax: PWD (return current directory)"},
    {.Command = "LIST",
     .Login = L::kRequired,
     .FailCode = R::kFileUnavailable,
     .OnCommand = CmdList,
     .Description = "Syntax: LIST [ <sp> path-name ]",
     .Hook = kList},
    {.Command = "NLST",
     .Login = L::kRequired,
     .FailCode = R::kFileUnavailable,
     .OnCommand = CmdNlst,
     .Description = "Syntax: NLST [ <sp> path-name ]",
     .Hook = kList},
    {.Command = "SITE",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSite,
     .Description = "Syntax: SITE (site-specific commands)"},
    {.Command = "SYST",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSyst,
     .Description = "Syntax: SYST (get type of operating system)"},
    {.Command = "STAT",
     .Login = L::kRequired,
     .FailCode = R::kFileUnavailable,
     .OnCommand = CmdStat,
     .Description = "Syntax: STAT [ <sp> path-name ]"},
    {.Command = "NOOP",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdNoop,
     .Description = "Syntax: NOOP"},
    {.Command = "XMKD",
     .Login = L::kRequired,
     .FailCode = R::kStorageAborted,
     .OnCommand = CmdMkd,
     .Description = "Syntax: XMKD <sp> path-name",
     .Hook = kMkdir},
    {.Command = "XCWD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdCwd,
     .Description = "Syntax: XCWD [ <sp> directory-name ]",
     .Hook = kChdir},
    {.Command = "XRMD",
     .Login = L::kRequired,
     .FailCode = R::kStorageAborted,
     .OnCommand = CmdRmd,
     .Description = "Syntax: XRMD <sp> path-name",
     .Hook = kRmdir},
    {.Command = "XPWD",
     .Login = L::kRequired,
     .FailCode = R::kNotImplemented,
     .OnCommand = CmdPwd,
     .Description = "Syntax: PWD (return current directory)"},
    {.Command = "XCUP",
     .Login = L::kRequired,
     .FailCode = R::kStorageAborted,
     .OnCommand = CmdCdup,
     .Description = "Syntax: XCUP (change to parent directory)",
     .Hook = kChdir},
    {.Command = "FEAT",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdFeat,
     .Description = "Syntax: FEAT (returns feature list)"},
    {.Command = "OPTS",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdOpts,
     .Description = "Syntax: OPTS <sp> command [<sp> options]"},
    {.Command = "SIZE",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdSize,
     .Description = "Syntax: SIZE <sp> path-name"},
    {.Command = "EPSV",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdEpsv,
     .Description = "Syntax: EPSV (returns port |||port|)"},
    {.Command = "EPRT",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdEprt,
     .Description = "Syntax: EPRT <sp> |proto|addr|port|"},
    {.Command = "MDTM",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdMdtm,
     .Description = "Syntax: MDTM <sp> path-name",
     .Hook = kFileDate},
    {.Command = "AUTH",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "PBSZ",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "PROT",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "CCC", .Login = L::kNone, .FailCode = R::kUnknown, .OnCommand = CmdUnrecognised, .Unavailable = true},
    {.Command = "MIC",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdUnrecognised,
     .HelpSuperScript = "*",
     .Unavailable = true},
    {.Command = "CONF",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdUnrecognised,
     .HelpSuperScript = "*",
     .Unavailable = true},
    {.Command = "ENC",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdUnrecognised,
     .HelpSuperScript = "*",
     .Unavailable = true},
    {.Command = "MLSD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdMlsd,
     .Description = "Syntax: MLSD [ <sp> path-name ]"},
    {.Command = "MLST",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdMlst,
     .Description = "Syntax: MLST [ <sp> path-name ]"},
    {.Command = "MFMT",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdMfmt,
     .Description = "Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name",
     .Hook = kSetFileDate},
    // Creation times cannot be set here: the word is answered as unrecognised, and HELP
    // does not offer it.
    {.Command = "MFCT",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Description = "Syntax: MFCT [ATime] [Path-name]",
     .Unavailable = true},
    {.Command = "MFF",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "MD5",
     .Login = L::kRequired,
     .FailCode = R::kParamNotImplemented,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "MMD5",
     .Login = L::kRequired,
     .FailCode = R::kParamNotImplemented,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "XCRC",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "COMB",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "SSCN",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "CPSV", .Login = L::kNone, .FailCode = R::kUnknown, .OnCommand = CmdUnrecognised, .Unavailable = true},
    {.Command = "XMD5",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "XSHA1",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "XSHA256",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "XSHA512",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "AVBL",
     .Login = L::kRequiredFileAction,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "DSIZ",
     .Login = L::kRequiredFileAction,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "RMDA",
     .Login = L::kRequiredFileAction,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdNotImplemented550,
     .Unavailable = true},
    {.Command = "CLNT",
     .Login = L::kNone,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdClnt,
     .Description = "Syntax: CLNT<space><clientname>"},
    {.Command = "SPSV",
     .Login = L::kRequired,
     .FailCode = R::kUnknown,
     .OnCommand = CmdSpsv,
     .Description = "Syntax: SPSV (set server in passive mode)"},
    {.Command = "HOST",
     .Login = L::kNone,
     .FailCode = R::kParamNotImplemented,
     .OnCommand = CmdUnrecognised,
     .Unavailable = true},
    {.Command = "MLFL",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MLFL        (mail file); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MAIL",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MAIL        (mail to user); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MSND",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MSND        (mail send to terminal); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MSOM",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MSOM        (mail send to terminal or mailbox); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MSAM",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MSAM        (mail send to terminal and mailbox); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MRSQ",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MRSQ        (mail recipient scheme question); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "MRCP",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdNotImplemented502,
     .Description = "MRCP        (mail recipient); unimplemented.",
     .HelpSuperScript = "*"},
    {.Command = "HELP",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdHelp,
     .Description = "Syntax: HELP [ <sp> <string> ]"},
    // The scrambled-login extension is not offered; its word is answered as unrecognised.
    {.Command = "XAUT",
     .Login = L::kNone,
     .FailCode = R::kUnknown,
     .OnCommand = CmdUnrecognised,
     .HelpVisible = false,
     .Unavailable = true},
};
// clang-format on

// clang-format off: one command per row, its columns named
const TCommandHandler kOpts[] = {
    {.Command = "MLST", .Login = L::kNone, .FailCode = R::kSyntaxParams, .OnCommand = CmdOptsMlst},
    {.Command = "MODE Z", .Login = L::kNone, .FailCode = R::kSyntaxParams, .OnCommand = CmdOptsModeZ},
    {.Command = "UTF-8", .Login = L::kNone, .FailCode = R::kSyntaxParams, .OnCommand = CmdOptsUtf8Dash},
    {.Command = "UTF8", .Login = L::kNone, .FailCode = R::kSyntaxParams, .OnCommand = CmdOptsUtf8},
};
// clang-format on

const char* const kSiteUtimeHelp =
    "Syntax:  SITE UTIME <file> <access-time> <modification-time> <creation time>\n"
    "         Each timestamp must be in the format YYYYMMDDhhmmss";

// clang-format off: one command per row, its columns named
const TCommandHandler kSite[] = {
    {.Command = "HELP",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteHelp,
     .Description = "Syntax: SITE HELP [ <sp> <string> ]"},
    {.Command = "ATTRIB",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteInvalid,
     .Description = "Syntax: SITE ATTRIB<SP>Attribs<SP>Filename",
     .Unavailable = true},
    {.Command = "UMASK",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteNotImplemented,
     .Description = "Syntax: SITE UMASK",
     .Unavailable = true},
    {.Command = "CHMOD",
     .Login = L::kRequired,
     .FailCode = R::kActionNotTaken,
     .OnCommand = CmdSiteChmod,
     .Description = "Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename",
     .Hook = kSetPermissions},
    {.Command = "CHOWN",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteNotImplemented,
     .Description = "Syntax: SITE CHOWN<SP>Owner[:Group]<SP>Filename<CRLF>",
     .Unavailable = true},
    {.Command = "CHGRP",
     .Login = L::kRequired,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteNotImplemented,
     .Description = "Syntax: SITE CHGRP<SP>Group<SP>Filename<CRLF>",
     .Unavailable = true},
    {.Command = "DIRSTYLE",
     .Login = L::kNone,
     .FailCode = R::kSyntaxParams,
     .OnCommand = CmdSiteDirstyle,
     .Description = "Syntax: SITE DIRSTYLE (toggle directory format)",
     .Unavailable = true},
    {.Command = "ZONE",
     .Login = L::kNone,
     .FailCode = R::kNotLoggedIn,
     .OnCommand = CmdSiteZone,
     .Description = "Syntax: SITE ZONE (returns the server offset from GMT)"},
    {.Command = "UTIME",
     .Login = L::kRequired,
     .FailCode = R::kNotLoggedIn,
     .OnCommand = CmdSiteUtime,
     .Description = kSiteUtimeHelp,
     .Unavailable = true},
};
// clang-format on

}  // namespace

// The tables are returned as spans over the static arrays. MatchHandler tries their rows in array
// order, so the row order above is the matching order.
HandlerTable MainCommands() { return kMain; }
HandlerTable OPTSCommands() { return kOpts; }
HandlerTable SITECommands() { return kSite; }

// PathArg(Params) is resolved against the current directory. RNFR, RNTO, DELE and SIZE share this
// step, and MDTM (through the file-date hook) does too.
std::string ResolveParam(TCommand& cmd) { return ResolvePath(cmd.Context.CurrentDir, cmd.Context.PathArg(cmd.Params)); }

void CmdUser(TCommand& cmd) {
    auto& ctx = cmd.Context;
    auto& srv = cmd.Server;
    // Authentication is dropped on every USER, so a second USER in a session always needs a new
    // PASS.
    ctx.Authenticated = false;
    for (const auto& anon : srv.AnonymousAccounts) {
        // Anonymous names are compared without regard to ASCII case, so "Anonymous" matches a
        // listed "anonymous". The comparison is made only while AllowAnonymousLogin is set.
        if (srv.AllowAnonymousLogin && UpperAscii(anon) == UpperAscii(cmd.Params)) {
            ctx.UserType = TFTPUserType::utAnonymousUser;
            ctx.Username = cmd.Params;
            cmd.SetReply(R::kNeedPassword, "Anonymous login OK, send e-mail as password.");
            return;
        }
    }
    // Any other name makes this a normal user. An empty name sets that type but leaves Username as
    // it was and asks for an account instead of a password.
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
    // The per-session counter goes up on each refusal and is reset only by a successful login
    // (LoginAccepted), so refusals add up across repeated USER commands.
    ++ctx.PasswordAttempts;
    // SECURITY: every refused password waits, so guessing costs time (RFC 2577).
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.UserSecurity.InvalidPassDelay));
    // A limit of 0 means no limit. With a limit of 3, the first two refusals answer "Not logged
    // in." The third brings the counter to 3, so the reply becomes "service not available" and the
    // session is marked to disconnect.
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
    // NoteLogin runs before the OnAfterUserLogin hook, so the hook sees a session already recorded
    // as logged in.
    cmd.Server.NoteLogin(ctx);
    if (cmd.Server.OnAfterUserLogin) cmd.Server.OnAfterUserLogin(ctx);
    cmd.SetReply(R::kLoggedIn, text);
}
}  // namespace

void CmdPass(TCommand& cmd) {
    auto& ctx = cmd.Context;
    ctx.Authenticated = false;
    // The password is kept in the context before it is checked. On refusal, LoginRefused clears it
    // again.
    ctx.Password = cmd.Params;
    switch (ctx.UserType) {
        // PASS with no USER before it has no user type to check against, so it gets a bad-sequence
        // reply.
        case TFTPUserType::utNone: cmd.SetReply(R::kBadSequence, "Login with USER first."); return;
        case TFTPUserType::utNormalUser: {
            bool ok = false;
            try {
                // The OnUserLogin hook decides by setting ok. If no hook is assigned, ok stays
                // false and every normal login is refused.
                if (cmd.Server.OnUserLogin) cmd.Server.OnUserLogin(ctx, ctx.Username, ctx.Password, ok);
            } catch (const std::exception& e) {
                // A hook that throws gets its exception message as the reply text with a
                // bad-sequence code. LoginRefused is not reached on this path.
                cmd.SetReply(R::kBadSequence, e.what());
                return;
            }
            if (ok) LoginAccepted(cmd, "User logged in, proceed.");
            else LoginRefused(cmd);
            return;
        }
        case TFTPUserType::utAnonymousUser: {
            // Without the strict check, any non-empty password is accepted. With it, the password
            // must also contain '@' or '.': "guest" fails, "me@host" passes.
            const bool ok = !ctx.Password.empty() && (!cmd.Server.AnonymousPassStrictCheck ||
                                                      ctx.Password.find_first_of("@.") != std::string::npos);
            if (ok) {
                LoginAccepted(cmd, "Anonymous user logged in, proceed.");
            } else {
                // A failed anonymous login clears the user type, so the next PASS is answered as
                // out of sequence until USER is sent again.
                ctx.UserType = TFTPUserType::utNone;
                LoginRefused(cmd);
            }
            return;
        }
    }
}

void CmdNotImplemented502(TCommand& cmd) {
    // Handler.Command is the table's word, not what the client typed, so "acct" is echoed as
    // "ACCT". The 550 variant below differs only in the reply code.
    cmd.SetReply(R::kNotImplemented, Fill("\"%s\" Command not implemented.", cmd.Handler.Command));
}

void CmdNotImplemented550(TCommand& cmd) {
    cmd.SetReply(R::kActionNotTaken, Fill("\"%s\" Command not implemented.", cmd.Handler.Command));
}

// The whole raw line goes into the reply, so any parameters the client sent are echoed back after
// the upper-cased first word.
void CmdUnrecognised(TCommand& cmd) { cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine)); }

void CmdCwd(TCommand& cmd) {
    // ChangeDirArgument works out the target from the current directory and the argument.
    std::string dir = ChangeDirArgument(cmd.Context.CurrentDir, cmd.Context.PathArg(cmd.Params));
    // The hook runs before CurrentDir is updated. If it throws, the assignment below is never
    // reached and the directory stays as it was.
    if (cmd.Server.OnChangeDirectory) cmd.Server.OnChangeDirectory(cmd.Context, dir);
    cmd.Context.CurrentDir = dir;
    cmd.SetReply(R::kFileActionOk, Fill("%s Command successful.", cmd.Handler.Command));
}

void CmdCdup(TCommand& cmd) {
    // The parent is found by resolving "../" against the current directory. Unlike CWD, the reply
    // quotes the new directory.
    std::string dir = ResolvePath(cmd.Context.CurrentDir, "../");
    if (cmd.Server.OnChangeDirectory) cmd.Server.OnChangeDirectory(cmd.Context, dir);
    cmd.Context.CurrentDir = dir;
    cmd.SetReply(R::kFileActionOk, Fill("\"%s\" is working directory.", QuotePathName(cmd.Context.PathReplyText(dir))));
}

void CmdQuit(TCommand& cmd) {
    cmd.SetReply(R::kClosingControl, "Goodbye.");
    // Disconnect is set next to the goodbye reply.
    cmd.Disconnect = true;
}

void CmdRein(TCommand& cmd) {
    cmd.Context.Reinitialize();
    cmd.SetReply(R::kServiceReady, "Service ready for new user.");
}

namespace {
std::string FirstWordUpper(const TCommand& cmd) {
    // ParamWords[0] is upper-cased, so "a" and "A" compare alike. The result is empty when no word
    // was sent.
    return cmd.ParamWords.empty() ? std::string() : UpperAscii(cmd.ParamWords[0]);
}
}  // namespace

void CmdType(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    if (w == "A" || w == "I") {
        cmd.Context.DataType = w == "A" ? FTPDataType::ftASCII : FTPDataType::ftBinary;
        cmd.SetReply(R::kOk, Fill("Type set to %s.", w));
    }
}

void CmdStru(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    // F, R and P map to the three structures. Any other word leaves DataStruct and Reply
    // untouched.
    if (w == "F" || w == "R" || w == "P") {
        cmd.Context.DataStruct = w == "F"   ? FTPDataStruct::dsFile
                                 : w == "R" ? FTPDataStruct::dsRecord
                                            : FTPDataStruct::dsPage;
        cmd.SetReply(R::kOk, Fill("Structure set to %s.", w));
    }
}

void CmdMode(TCommand& cmd) {
    const std::string w = FirstWordUpper(cmd);
    // S sets stream mode. Any other single letter, such as Z, B or C, gets "Unimplemented mode."
    // An empty or longer word leaves Reply untouched.
    if (w == "S") {
        cmd.Context.DataMode = FTPDataMode::dmStream;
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
    // The whole text must be consumed: "+12" gives 12, while "12k", "" and a value beyond int64
    // give 0.
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
}

std::string Trim(std::string_view s) {
    // Only spaces and tabs are removed, from both ends. An all-blank string gives an empty string.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}
}  // namespace

void CmdAllo(TCommand& cmd) {
    // ALLO with no parameter at all is answered as not implemented for that parameter.
    if (cmd.Params.empty()) {
        cmd.SetReply(R::kParamNotImplemented, "Command not implemented for that parameter.");
        return;
    }
    std::string p = cmd.Params;
    // A leading "R " (either case of R) is removed, so "R 512" records 512 just as "512" does.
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
    // After trimming, "+500" and " 500 " give 500. An empty parameter, "12abc", or a value too
    // large for int64 gets the syntax reply, and RESTPos keeps its earlier value.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
        cmd.SetReply(R::kSyntaxParams, "Syntax error in parameters or arguments.");
        return;
    }
    cmd.Context.RESTPos = v;
    cmd.SetReply(R::kPending, "Requested file action pending further information.");
}

void CmdRnfr(TCommand& cmd) {
    // RNFR only records the resolved source in the context. The rename itself happens on RNTO.
    cmd.Context.RNFR = ResolveParam(cmd);
    cmd.SetReply(R::kPending, "Requested file action pending further information.");
}

void CmdRnto(TCommand& cmd) {
    // The source is copied and cleared before the hook runs, so it is used for one RNTO only, even
    // if the hook throws. RNTO with no earlier RNFR passes an empty source.
    const std::string from = cmd.Context.RNFR;
    cmd.Context.RNFR.clear();
    if (cmd.Server.OnRenameFile) cmd.Server.OnRenameFile(cmd.Context, from, ResolveParam(cmd));
    // Only the code is set here. The reply text is whatever Reply already holds.
    cmd.Reply.SetCode(R::kFileActionOk);
}

void CmdDele(TCommand& cmd) {
    if (cmd.Server.OnDeleteFile) cmd.Server.OnDeleteFile(cmd.Context, ResolveParam(cmd));
    cmd.SetReply(R::kFileActionOk, "Requested file action okay, completed.");
}

void CmdRmd(TCommand& cmd) {
    // The argument goes through StripOneTrailingSeparator before resolving. The paths that
    // ResolveParam builds do not.
    std::string path = ResolvePath(cmd.Context.CurrentDir, StripOneTrailingSeparator(cmd.Context.PathArg(cmd.Params)));
    if (cmd.Server.OnRemoveDirectory) cmd.Server.OnRemoveDirectory(cmd.Context, path);
    cmd.SetReply(R::kFileActionOk, "Requested file action okay, completed.");
}

void CmdMkd(TCommand& cmd) {
    std::string path = ResolvePath(cmd.Context.CurrentDir, StripOneTrailingSeparator(cmd.Context.PathArg(cmd.Params)));
    if (cmd.Server.OnMakeDirectory) cmd.Server.OnMakeDirectory(cmd.Context, path);
    // MKD and XMKD answer with the path-created code and fixed text; the new path is not quoted.
    cmd.SetReply(R::kPathCreated, "Requested file action okay, completed.");
}

void CmdPwd(TCommand& cmd) {
    const auto& ctx = cmd.Context;
    // The directory goes through PathReplyText and then QuotePathName before it is placed between
    // the double quotes.
    cmd.SetReply(R::kPathCreated,
                 Fill("\"%s\" is working directory.", QuotePathName(ctx.PathReplyText(ctx.CurrentDir))));
}

void CmdNoop(TCommand& cmd) { cmd.SetReply(R::kOk, "NOOP Command successful."); }

void CmdSize(TCommand& cmd) {
    // size starts at -1, so an unassigned hook, or one that leaves it alone, gets the error reply.
    // A file of 0 bytes replies "0".
    std::int64_t size = -1;
    if (cmd.Server.OnGetFileSize) cmd.Server.OnGetFileSize(cmd.Context, ResolveParam(cmd), size);
    if (size >= 0) cmd.SetReply(R::kFileStatus, std::to_string(size));
    else cmd.SetReply(R::kActionNotTaken, "Requested action aborted: local error in processing.");
}

void CmdMdtm(TCommand& cmd) {
    // With no OnGetFileDate hook, MDTM answers exactly as an unknown command would, echoing the
    // raw line.
    if (!cmd.Server.OnGetFileDate) {
        cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine));
        return;
    }
    std::int64_t utc = 0;
    // The hook fills utc, and UtcTimeText formats it for the reply. utc stays 0 if the hook leaves
    // it unset.
    cmd.Server.OnGetFileDate(cmd.Context, ResolveParam(cmd), utc);
    cmd.SetReply(R::kFileStatus, UtcTimeText(utc));
}

void CmdMfmt(TCommand& cmd) {
    if (!cmd.Server.OnSetModifiedTime) {
        cmd.SetReply(R::kUnknown, UnknownCommandText(cmd.RawLine));
        return;
    }
    // Params split at the first space: the time comes first and the rest is the name, which may
    // itself contain spaces. "YYYYMMDDHHMMSS" followed by "my file.txt" gives the name "my
    // file.txt". A missing space, an empty name or a time that does not parse gets the syntax
    // reply.
    const auto sp = cmd.Params.find(' ');
    std::int64_t utc = 0;
    if (sp == std::string::npos || sp + 1 >= cmd.Params.size() || !ParseUtcTimeText(cmd.Params.substr(0, sp), utc)) {
        cmd.SetReply(R::kSyntaxParams, "Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name");
        return;
    }
    const std::string name = cmd.Params.substr(sp + 1);
    const std::string path = ResolvePath(cmd.Context.CurrentDir, cmd.Context.PathArg(name));
    cmd.Server.OnSetModifiedTime(cmd.Context, path, utc);
    // The file system may keep another time than the one asked for (its range ends, its
    // resolution): the reply says what was stored (RFC 3659 leaves the client to trust it).
    if (cmd.Server.OnGetFileDate) cmd.Server.OnGetFileDate(cmd.Context, path, utc);
    // The reply echoes the name as the client sent it, not the resolved path.
    cmd.SetReply(R::kFileStatus, "Modify=" + UtcTimeText(utc) + "; " + name);
}

// The client name is not stored; every CLNT gets the same reply.
void CmdClnt(TCommand& cmd) { cmd.SetReply(R::kOk, "Noted."); }

void CmdOpts(TCommand& cmd) {
    // Any reply already set is cleared before the sub-command is dispatched.
    cmd.Reply.Clear();
    const std::string first = cmd.ParamWords.empty() ? std::string() : UpperAscii(cmd.ParamWords[0]);
    // The MLST option is refused when no OnListDirectory hook is assigned. Otherwise the whole
    // parameter text is dispatched against the OPTS table: "UTF8 ON" matches the UTF8 row with
    // params "ON", and an unmatched word such as "FOO" gets "Option not recognized."
    if ((first == "MLST" && !cmd.Server.OnListDirectory) ||
        !cmd.Server.Dispatch(OPTSCommands(), cmd.Context, cmd.Params)) {
        cmd.SetReply(R::kSyntaxParams, "Option not recognized.");
        return;
    }
    // PerformReply is cleared only after a successful nested dispatch. This outer command's own
    // Reply, cleared above, is then not the one sent.
    cmd.PerformReply = false;
}

void CmdOptsMlst(TCommand& cmd) {
    // The fact list must be a single word; any space gets "Invalid MLST options".
    if (cmd.Params.find(' ') != std::string::npos) {
        cmd.SetReply(R::kSyntaxParams, "Invalid MLST options");
        return;
    }
    FactSet facts = 0;
    std::size_t i = 0;
    const std::string& p = cmd.Params;
    // The loop runs while i <= size so the segment after the last ';' is included. A trailing ';'
    // yields one empty name, which is ignored. Empty params select no facts.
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
    // Facts are listed in a fixed order, whatever order was asked for: "modify;type" replies "MLST
    // OPTS type;modify;". With no facts, Trim removes the trailing space.
    std::string text = "MLST OPTS ";
    if (facts & Size) text += "size;";
    if (facts & ItemType) text += "type;";
    if (facts & Modify) text += "modify;";
    cmd.SetReply(R::kOk, Trim(text));
}

void CmdOptsModeZ(TCommand& cmd) {
    int level = cmd.Context.ZLevel;
    const auto& w = cmd.ParamWords;
    // Words must come in name/value pairs, so an odd count such as "LEVEL" alone is rejected
    // before the loop.
    bool ok = w.size() % 2 == 0;
    for (std::size_t i = 0; ok && i < w.size(); i += 2) {
        const std::string name = UpperAscii(w[i]), value = UpperAscii(w[i + 1]);
        const bool numeric =
            !value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 10;
        if (name == "ENGINE") continue;
        // ENGINE takes any value. LEVEL must be a number up to 7: "LEVEL 5" sets 5 and "LEVEL 9"
        // fails. METHOD and BLOCKSIZE need a number but are not stored, and EXTRA takes only ON or
        // OFF.
        if (name == "LEVEL" && numeric && std::stoi(value) <= 7) level = std::stoi(value);
        else if ((name == "METHOD" || name == "BLOCKSIZE") && numeric) continue;
        else if (name == "EXTRA" && (value == "ON" || value == "OFF")) continue;
        else ok = false;
    }
    if (!ok) {
        cmd.SetReply(R::kSyntaxParams, "Invalid MODE Z options");
        return;
    }
    // ZLevel is written only when every pair was valid. A bad pair anywhere leaves the earlier
    // level in place.
    cmd.Context.ZLevel = level;
    cmd.SetReply(R::kOk, "MODE Z ENGINE set to ZLIB.\nMODE Z LEVEL set to " + std::to_string(level) +
                             ".\nMODE Z METHOD set to 8.");
}

void CmdOptsUtf8Dash(TCommand& cmd) {
    const std::string p = UpperAscii(cmd.Params);
    // UTF-8 takes either nothing or NLST (any case). Both switch the encoding to UTF-8, and only
    // NLST also sets NLSTUtf8.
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
    // UTF8 needs ON or OFF in any case. ON sets UTF-8 and NLSTUtf8, while OFF sets 8-bit and
    // clears NLSTUtf8.
    if (p != "ON" && p != "OFF") {
        cmd.SetReply(R::kSyntaxParams, Fill("Invalid %s options", cmd.Params));
        return;
    }
    cmd.Context.NLSTUtf8 = p == "ON";
    cmd.Context.Encoding = p == "ON" ? TextEncoding::teUTF8 : TextEncoding::te8Bit;
    cmd.SetReply(R::kOk, "Ok");
}

}  // namespace quay::ftp
