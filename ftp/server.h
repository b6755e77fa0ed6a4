// The FTP server component: settings, listeners on IPv4 and IPv6, one thread per client
// connection, the greeting and the read-and-dispatch loop, and the events through which
// the application does every file operation.
//
// Threads (who starts each, who ends it):
//   listener      one per listening socket (net::TcpListener), started by SetActive(true);
//                 SetActive(false) closes the sockets and joins them.
//   connection    one per accepted client (RunConnection, detached), counted in running_:
//                 reads and runs commands and does the transfers on the same thread, with
//                 the control connection watched between data blocks (transfer.cpp). It
//                 ends when the client leaves, times out or is stopped; SetActive(false)
//                 stops every context and waits on list_cv_ until running_ is 0, so no
//                 connection thread outlives the server.
//
// Locks, outermost first: list_mutex_ (the connection list), then a context's
// channel_mutex_ (its data channel, taken under the list lock by StopFromOutside). The
// application's handlers run on the connection thread with neither held; the file
// handlers' own locks (the upload registry, the diagnostic log, the store's storage, then
// list, then item) are leaves taken alone.
#pragma once

#include "ftp/command_table.h"
#include "ftp/context.h"
#include "ftp/listing.h"
#include "ftp/stream.h"
#include "net/socket.h"
#include "net/tcp_listener.h"
#include "platform/limits.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace quay::ftp {

enum class FTPDirFormat { ftpdfDOS, ftpdfUnix, ftpdfEPLF, ftpdfCustom, ftpdfOSDependent };

struct Binding {
    std::string Address;  // empty: wildcard
    std::uint16_t Port = 0;
    net::IpVersion Version = net::IpVersion::v4;
};

class TFTPServer {
public:
    TFTPServer();
    ~TFTPServer();
    TFTPServer(const TFTPServer&) = delete;
    TFTPServer& operator=(const TFTPServer&) = delete;

    // ---- settings (change only while inactive) ----
    std::uint16_t DefaultPort = 21;
    std::vector<Binding> Bindings;
    int ListenQueue = limits::kFtpListenQueue;
    std::size_t MaxConnections = 0;
    // 0: no limit. More from one address are answered 421 before the greeting.
    std::size_t MaxConnectionsPerAddress = limits::kFtpMaxConnectionsPerAddress;
    // With MaxConnections set: places that only logged-in connections, or connections from
    // an address that has logged in before, may take.
    std::size_t LoggedInReserve = limits::kFtpLoggedInReserve;
    int TerminateWaitTime = 5000;
    bool AllowAnonymousLogin = false;
    std::vector<std::string> AnonymousAccounts{"anonymous", "ftp", "guest"};
    bool AnonymousPassStrictCheck = true;
    FTPDirFormat DirFormat = FTPDirFormat::ftpdfUnix;
    std::uint16_t DefaultDataPort = 20;
    FTPSecurityLimits FTPSecurityOptions;
    std::string EndOfHelpLine;
    std::string CustomSystID;
    // Bounds that keep silent or slow clients from holding a place for ever.
    int LoginTimeoutMs = limits::kFtpLoginTimeoutMs;
    int IdleTimeoutMs = limits::kFtpIdleTimeoutMs;
    int PassiveAcceptTimeoutMs = limits::kFtpPassiveAcceptTimeoutMs;
    int ActiveConnectTimeoutMs = limits::kFtpActiveConnectTimeoutMs;

    // The IPv4 address PASV announces (the public address of a server behind NAT); empty:
    // the control connection's local address.
    std::string PassiveAddress;

    void SetPASVBoundPortMin(std::uint16_t v);
    void SetPASVBoundPortMax(std::uint16_t v);
    std::uint16_t PASVBoundPortMin() const { return pasv_min_; }
    std::uint16_t PASVBoundPortMax() const { return pasv_max_; }

    // ---- events (assign before activation) ----
    std::function<void(TFTPServerContext&)> OnConnect;
    std::function<void(TFTPServerContext&)> OnDisconnect;
    std::function<void(const std::string&)> OnListenException;
    // A line for the service's activity log: what failed on the server's side, or where a
    // setting could not be kept.
    std::function<void(TFTPServerContext&, const std::string&)> OnLog;
    std::function<void(TFTPServerContext&, const std::string& AUsername, const std::string& APassword,
                       bool& AAuthenticated)>
        OnUserLogin;
    std::function<void(TFTPServerContext&)> OnAfterUserLogin;
    std::function<void(TFTPServerContext&, std::string& VDirectory)> OnChangeDirectory;
    std::function<void(TFTPServerContext&, const std::string& AFilename, std::int64_t& VFileSize)> OnGetFileSize;
    // MDTM: the file's modification time, UTC seconds since 1970.
    std::function<void(TFTPServerContext&, const std::string& AFilename, std::int64_t& VModifiedUtc)> OnGetFileDate;
    // MFMT: sets the modification time of a file or folder, UTC seconds since 1970.
    std::function<void(TFTPServerContext&, const std::string& AFilename, std::int64_t AModifiedUtc)> OnSetModifiedTime;
    std::function<void(TFTPServerContext&, const std::string& APath, TFTPListOutput& ADirectoryListing,
                       const std::string& ACmd, const std::string& ASwitches)>
        OnListDirectory;
    std::function<void(TFTPServerContext&, const std::string& ARenameFromFile, const std::string& ARenameToFile)>
        OnRenameFile;
    // SITE CHMOD: sets the permission bits (0 to 0777) of a file or folder.
    std::function<void(TFTPServerContext&, const std::string& APathName, unsigned AMode)> OnSetPermissions;
    std::function<void(TFTPServerContext&, const std::string& APathName)> OnDeleteFile;
    std::function<void(TFTPServerContext&, std::string& VDirectory)> OnMakeDirectory;
    std::function<void(TFTPServerContext&, std::string& VDirectory)> OnRemoveDirectory;
    std::function<void(TFTPServerContext&, const std::string& AFileName, std::unique_ptr<Stream>& VStream)>
        OnRetrieveFile;
    // AAppend: open the existing file at its end. ARestartPos > 0: open the existing file
    // without truncating it (the engine writes from that offset). ACreateNew: the file must
    // not exist yet (raise EFileExists when it does). Otherwise create or truncate.
    std::function<void(TFTPServerContext&, const std::string& AFileName, bool AAppend, std::int64_t ARestartPos,
                       bool ACreateNew, std::unique_ptr<Stream>& VStream)>
        OnStoreFile;

    // ---- control ----
    void SetActive(bool active);
    bool Active() const { return active_; }
    std::vector<net::Endpoint> ListeningEndpoints() const { return listener_.Endpoints(); }
    std::size_t ConnectionCount() const;
    // Peer IP address of every connection in list order, taken under the list lock.
    std::vector<std::string> PeerAddresses() const;

    // ---- used by the command routines ----
    void DispatchMain(TFTPServerContext& ctx, const std::string& line);
    // Runs the line against a table; false when no handler matched.
    bool Dispatch(HandlerTable table, TFTPServerContext& ctx, const std::string& line);
    void SendUnknownCommand(TFTPServerContext& ctx, const std::string& line);
    // Reads control lines during a transfer: ABOR and STAT run now, others wait.
    void CheckControlDuringTransfer(TFTPServerContext& ctx);
    // Remembers the address of a connection that has just logged in.
    void NoteLogin(const TFTPServerContext& ctx);
    // Logs the first passive listener that had to leave the exhausted range (`in_range`
    // false, with the port used instead), and again once the range serves after that.
    void NotePassiveRange(TFTPServerContext& ctx, bool in_range, std::uint16_t port);
    // False once enough lines wait for the transfer to end.
    bool ControlReadableDuringTransfer(const TFTPServerContext& ctx) const;

private:
    void Accept(net::Socket socket);
    void RunConnection(const std::shared_ptr<TFTPServerContext>& ctx);
    void RunHandler(const TCommandHandler& h, TFTPServerContext& ctx, const std::string& line,
                    const std::string& params);

    std::uint16_t pasv_min_ = 0, pasv_max_ = 0;
    std::atomic<bool> pasv_outside_range_{false};  // the last passive listener left the range
    bool active_ = false;
    net::TcpListener listener_;
    mutable std::mutex list_mutex_;  // guards contexts_, running_ and logged_in_addresses_
    std::condition_variable list_cv_;
    std::list<std::shared_ptr<TFTPServerContext>> contexts_;
    std::size_t running_ = 0;                              // connection threads not yet finished
    std::unordered_set<std::string> logged_in_addresses_;  // peers that have logged in
};

// The main command table in registration order, and the three sub-tables.
HandlerTable MainCommands();
HandlerTable DataChannelCommands();
HandlerTable SITECommands();
HandlerTable OPTSCommands();

}  // namespace quay::ftp
