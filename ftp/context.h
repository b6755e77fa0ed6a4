// Per-connection state of the FTP engine: login, current folder, transfer parameters, the
// pending data channel and the control connection with its line reader.
#pragma once

#include "ftp/control_io.h"
#include "ftp/listing.h"
#include "ftp/reply.h"
#include "ftp/text_codec.h"
#include "net/buffered_connection.h"
#include "net/socket.h"
#include "platform/limits.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace quay::ftp {

enum class TFTPUserType { utNone, utAnonymousUser, utNormalUser };
enum class FTPDataType { ftASCII, ftBinary };
enum class FTPDataStruct { dsFile, dsRecord, dsPage };
enum class FTPDataMode { dmStream, dmDeflate };

struct FTPSecurityLimits {
    std::uint32_t PasswordAttempts = 3;
    std::uint32_t InvalidPassDelay = 3000;  // ms
    bool RequirePASVFromSameIP = true;
    bool RequirePORTFromSameIP = true;
    bool NoReservedRangePORT = true;
    bool BlockAllPORTTransfers = false;
    bool DisableSYSTCommand = false;
    bool DisableSTATCommand = false;
    bool PermitCCC = false;
};

// The second connection of FTP: a passive listener or an active target, then the
// connected data socket. Stop() may be called from another thread.
class TDataChannel {
public:
    bool Passive = false;
    net::Socket Listener;
    std::string TargetAddress;
    std::uint16_t TargetPort = 0;
    net::IpVersion Version = net::IpVersion::v4;
    net::Socket Data;
    bool RequirePASVFromSameIP = true;
    bool Transferring = false;
    bool Aborted = false;  // ABOR arrived during the transfer
    std::atomic<bool> Stopped{false};

    void Stop() {
        Stopped = true;
        Listener.Shutdown();
        Data.Shutdown();
    }
};

class TFTPServerContext {
public:
    TFTPServerContext(net::Socket control, std::size_t max_line);

    // Login state.
    TFTPUserType UserType = TFTPUserType::utNone;
    bool Authenticated = false;
    std::uint32_t PasswordAttempts = 0;
    std::string Username;
    std::string Password;
    std::string Account;
    bool AccountNeeded = false;
    std::string Host;

    // Folders and pending values of multi-command operations. Paths hold the bytes that
    // name them on disk, not text of the connection's encoding: switching the encoding
    // later leaves them naming the same folder and file.
    std::string CurrentDir = "/";
    std::string HomeDir;
    std::int64_t ALLOSize = 0;
    std::int64_t RESTPos = 0;
    std::string RNFR;
    bool NLSTUtf8 = false;

    // Transfer parameters.
    FTPDataType DataType = FTPDataType::ftASCII;
    FTPDataStruct DataStruct = FTPDataStruct::dsFile;
    FTPDataMode DataMode = FTPDataMode::dmStream;
    std::uint16_t DataPort = 0;
    bool PASV = false;
    bool EPSVAll = false;
    bool DataPortDenied = false;
    FactSet MLSOpts = kDefaultFacts;
    bool MSDOSListing = false;
    std::uint32_t UMask = 22;
    std::uint32_t XAUTNumber = 0;
    int ZLevel = 7, ZWindowBits = 15, ZMemLevel = 8, ZStrategy = 0;
    FTPSecurityLimits UserSecurity;

    // The control connection.
    net::Endpoint Peer;
    net::Endpoint Local;
    std::string PeerIP() const { return Peer.address; }
    TextEncoding Encoding = TextEncoding::te8Bit;
    // A path argument of a command as path bytes, and a path as text of a reply.
    std::string PathArg(const std::string& text) const { return PathBytes(text, Encoding); }
    std::string PathReplyText(const std::string& path) const { return PathText(path, Encoding); }

    // Sends a reply in the connection's encoding (completing an empty text first).
    void SendReply(TReplyFTP reply);
    void SendRaw(std::string_view bytes) { Connection.Write(bytes, SendLimit()); }
    bool Connected() const { return Connection.Connected() && !closing_; }
    int ControlFd() const { return Connection.Fd(); }
    bool ControlHasBuffered() const { return Connection.HasBuffered(); }
    void CloseControl();

    // The data channel; replaced only by the connection's thread, stopped from others.
    std::unique_ptr<TDataChannel>& DataChannel() { return channel_; }
    void ReplaceDataChannel(std::unique_ptr<TDataChannel> channel);
    // Deactivation: stop the data channel, then the control connection.
    void StopFromOutside();

    // Reading lines.
    enum class LineStatus { kLine, kNone, kClosed, kTooLong, kTimeout };
    // Waits until `deadline` for the start of a line, then reads it whole.
    LineStatus ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    // Returns kNone at once when no byte is waiting; a begun line must end by `deadline`.
    LineStatus PollLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    std::deque<std::string> QueuedLines;  // lines that arrived during a transfer
    bool AborPending = false;
    // Authenticated as the listener thread may read it, updated after every command.
    std::atomic<bool> LoggedIn{false};
    std::chrono::steady_clock::time_point ConnectedAt = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point LastActivity = ConnectedAt;
    // The server's bounds, copied when the connection is accepted. They bound sends too: a
    // client that stops reading is dropped when it would have been for not writing.
    int LoginTimeoutMs = limits::kFtpLoginTimeoutMs;
    int IdleTimeoutMs = limits::kFtpIdleTimeoutMs;
    // Before login a send may wait until the login deadline; after it, for the idle bound
    // without a byte taken.
    net::WriteLimit SendLimit() const;

    // Resets what REIN resets.
    void Reinitialize();

private:
    LineStatus FinishLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    net::BufferedConnection Connection;
    TelnetLineParser parser_;
    std::mutex channel_mutex_;  // guards channel_ between the connection thread and deactivation
    std::unique_ptr<TDataChannel> channel_;
    std::atomic<bool> closing_{false};
};

}  // namespace quay::ftp
