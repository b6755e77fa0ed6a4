// Command handler tables and the matching of a line against them: the first enabled
// handler whose word equals the line, or starts it followed by a space, wins.
#pragma once

#include "ftp/reply.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quay::ftp {

class TFTPServer;
class TFTPServerContext;
struct TCommandHandler;

// One dispatched line.
struct TCommand {
    std::string RawLine;
    TFTPServerContext& Context;
    TFTPServer& Server;
    const TCommandHandler& Handler;
    std::string Params;
    std::vector<std::string> ParamWords;
    TReplyFTP Reply;
    bool PerformReply = true;
    bool Disconnect = false;

    // Sends the reply now; the framework then sends nothing more.
    void SendReply();
    void SetReply(ReplyCode code, const std::string& text) { Reply.SetReply(code, text); }
};

using CommandRoutine = void (*)(TCommand&);

enum class LoginRule { kNone, kRequired, kRequiredFileAction };

struct TCommandHandler {
    const char* Command;
    LoginRule Login;
    ReplyCode FailCode;  // kUnknown (500) is the server's default
    CommandRoutine OnCommand;
    const char* Description = "";
    bool HelpVisible = true;
    const char* HelpSuperScript = "";
    // Served by a hook this system lacks: left out of HELP.
    bool Unavailable = false;
    // Name of the application hook the command needs (empty: none); HELP marks a command
    // whose hook is unassigned with "*".
    const char* Hook = "";
};

using HandlerTable = std::span<const TCommandHandler>;

// The handler matching `line`, or nullptr; `params` receives the parameter text.
const TCommandHandler* MatchHandler(HandlerTable table, std::string_view line, std::string& params);
std::vector<std::string> SplitWords(std::string_view params);
// "'%s': command not understood." with the line's first word upper-cased.
std::string UnknownCommandText(std::string_view line);
std::string UpperAscii(std::string_view s);

}  // namespace quay::ftp
