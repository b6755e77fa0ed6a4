// Control-connection input: Telnet line reading, decoding, handler matching in every table,
// unknown-command texts, path resolution, log fields and listing lines of client-chosen
// names, all fed with arbitrary bytes.
#include "ftp/command_table.h"
#include "ftp/control_io.h"
#include "ftp/listing.h"
#include "ftp/path_resolve.h"
#include "ftp/server.h"
#include "ftp/text_codec.h"
#include "ftp/vfs/diag_log.h"
#include "ftp/vfs/path_mapping.h"
#include "platform/limits.h"

#include <cstdlib>

using namespace quay::ftp;

static void Line(const std::string& raw) {
    for (auto enc : {TextEncoding::te8Bit, TextEncoding::teUTF8}) {
        const std::string line = DecodeText(raw, enc);
        std::string params;
        for (auto table : {MainCommands(), SITECommands(), OPTSCommands(), DataChannelCommands()}) {
            if (const TCommandHandler* h = MatchHandler(table, line, params)) {
                if (params.size() > line.size()) std::abort();
                (void)h;
            }
        }
        (void)SplitWords(params);
        (void)UnknownCommandText(line);
        (void)EncodeText(line, TextEncoding::teASCII);
        const std::string resolved = ResolvePath("/a/b", params);
        (void)ChangeDirArgument("/a/b", params);
        try {
            const std::string v = vfs::NormalizeVirtualPath("/a", resolved);
            if (v.empty() || v[0] != '/') std::abort();
        } catch (const vfs::EPathError&) {
        }
        (void)vfs::RepairPathText(line);
        // MFMT's time: whatever is accepted writes back as the same fourteen digits.
        std::int64_t utc = 0;
        if (ParseUtcTimeText(params, utc) && UtcTimeText(utc) != params.substr(0, 14)) std::abort();
        // Client text that reaches the refused-path log stays short; a name in a listing
        // never breaks its line.
        if (vfs::DiagField(line, 64).size() > 64 + 3) std::abort();
        TFTPListOutput out;
        out.Add().FileName = line;
        for (const auto& l : out.MachineLines(kDefaultFacts)) {
            if (l.find_first_of("\r\n") != std::string::npos) std::abort();
        }
        for (const auto& l : out.ListLines(true, 0)) {
            if (l.find_first_of("\r\n") != std::string::npos) std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TelnetLineParser parser(quay::limits::kFtpMaxCommandLine);
    for (std::size_t i = 0; i < size; ++i) {
        const auto r = parser.Feed(data[i]);
        (void)parser.TakeOutput();
        if (r == TelnetLineParser::Result::kLine) {
            const std::string raw = parser.TakeLine();
            if (raw.size() > quay::limits::kFtpMaxCommandLine) std::abort();
            Line(raw);
        } else if (r == TelnetLineParser::Result::kLineTooLong) {
            (void)parser.TakeLine();
        }
    }
    return 0;
}
