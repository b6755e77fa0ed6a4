// The per-channel SFTP protocol handler: framing, the INIT gate, request decoding for
// versions 1 to 6, and one reply per request.
#include <algorithm>
#include <charconv>
#include <utility>

#include "net/wire.h"
#include "platform/limits.h"
#include "platform/path_rules.h"
#include "ssh/sftp_attrs.h"
#include "ssh/sftp_handler.h"

namespace quay::ssh {

namespace {

using Type = SFTPPacketType;

// Replies collect in out_ and are sent when no more input is waiting; once they reach 256 KiB they
// go out anyway, so a client that keeps requests queued cannot make the buffer grow without limit.
constexpr std::size_t kFlushThreshold = 256 * 1024;
// RENAME flags from version 5 on. Only the overwrite bit reaches RenameFile; a request for an
// atomic rename is refused with erOpUnsupported.
constexpr std::uint32_t kRenameOverwrite = 0x1, kRenameAtomic = 0x2;
// The pflags word of a version 3 or 4 OPEN, which FromPflags turns into the version 5 form.
constexpr std::uint32_t kPflagRead = 0x1, kPflagWrite = 0x2, kPflagAppend = 0x4, kPflagCreat = 0x8, kPflagTrunc = 0x10,
                        kPflagExcl = 0x20, kPflagText = 0x40;
// ACE4 access bits used to translate version 3 and 4 pflags.
constexpr std::uint32_t kAceReadData = 0x1, kAceWriteData = 0x2, kAceAppendData = 0x4, kAceReadAttributes = 0x80,
                        kAceWriteAttributes = 0x100;
// Bits of the version 5 and later flags word as they come out of the split in Dispatch.
// kBlockWrite and kBlockDelete lie inside the 0x3C0 block mask. kOpenAppendData and kOpenTextMode
// lie outside 0x3C7, so they stay in OpenFlags.
constexpr std::uint32_t kOpenAppendData = 0x8, kOpenTextMode = 0x20, kBlockWrite = 0x80, kBlockDelete = 0x100;

// Builds the version 5 style request from pflags. For example, WRITE|CREAT|TRUNC (0x1A) gives
// omCreateOrTruncate, WriteData and WriteAttributes access, and block flags for write and delete.
SFTPOpenRequest FromPflags(std::string path, std::uint32_t pflags) {
    SFTPOpenRequest rq;
    rq.Path = std::move(path);
    // With CREAT, EXCL takes precedence over TRUNC. Without CREAT, TRUNC only truncates a file
    // that already exists.
    if (pflags & kPflagCreat)
        rq.Mode = (pflags & kPflagExcl) ? omCreateNew : (pflags & kPflagTrunc) ? omCreateOrTruncate : omOpenOrCreate;
    else rq.Mode = (pflags & kPflagTrunc) ? omTruncateExisting : omOpenExisting;
    if (pflags & kPflagRead) rq.Access |= kAceReadData | kAceReadAttributes;
    if (pflags & (kPflagWrite | kPflagAppend)) {
        rq.Access |= kAceWriteData | kAceWriteAttributes;
        // Any open for writing or appending also asks that other writers be blocked.
        rq.BlockFlags |= kBlockWrite;
    }
    if (pflags & kPflagAppend) {
        rq.Access |= kAceAppendData;
        rq.OpenFlags |= kOpenAppendData;
    }
    if (pflags & kPflagText) rq.OpenFlags |= kOpenTextMode;
    // Every pflags open asks that the file not be deleted while it is open.
    rq.BlockFlags |= kBlockDelete;
    return rq;
}

// A status code the session's version does not define goes out as the nearest one it
// does: each version's clients know only the codes of their own draft.
TSFTPErrorCode CodeForVersion(TSFTPErrorCode code, std::uint32_t version) {
    // The last status code the session's version defines. The `code <= last` test relies on the
    // enum's numeric order. A code beyond it is mapped in the switch; for example, a version 3
    // session gets erWriteProtect as erPermissionDenied, and any other unknown code as erFailure.
    const TSFTPErrorCode last = version <= 3   ? erOpUnsupported
                                : version == 4 ? erNoMedia
                                : version == 5 ? erLockConflict
                                               : erGroupInvalid;
    if (code <= last) return code;
    switch (code) {
        case erNoSuchPath:
        case erNotADirectory:
        case erLinkLoop: return version >= 4 ? erNoSuchPath : erNoSuchFile;
        case erWriteProtect:
        case erCannotDelete: return version >= 4 ? erWriteProtect : erPermissionDenied;
        default: return erFailure;
    }
}

// The OpenSSH extensions current clients use (sshfs, rsync over sshfs, OpenSSH sftp), with
// the revision each is offered at.
constexpr std::pair<const char*, const char*> kOpenSshExtensions[] = {
    {"posix-rename@openssh.com", "1"}, {"statvfs@openssh.com", "2"},     {"fstatvfs@openssh.com", "2"},
    {"hardlink@openssh.com", "1"},     {"fsync@openssh.com", "1"},       {"lsetstat@openssh.com", "1"},
    {"limits@openssh.com", "1"},       {"expand-path@openssh.com", "1"},
};

// What limits@openssh.com reports: the largest message, READ and WRITE this server takes,
// and its handle limit.
constexpr std::uint64_t kMaxWriteLength = limits::kSftpMaxWriteLength;
// The first piece of a message read before the buffer grows with what has arrived.
constexpr std::size_t kFirstReadStep = 4096;

}  // namespace

// One decoded request and its reply.
class TSFTPServerHandler::Request {
public:
    // The reader starts after byte 0. That byte is the packet type, which ProcessMessage has
    // already read, and Run has already consumed the length prefix.
    Request(TSFTPServerHandler& h, const std::vector<std::uint8_t>& msg)
        : h_(h), r_(msg.data() + 1, msg.size() - 1, "SFTP request") {}

    net::WireReader& In() { return r_; }
    std::uint32_t Id() const { return id_; }
    // Must run before any reply other than VERSION, because Begin writes id_ into each reply
    // header.
    void ReadId() { id_ = r_.U32(); }
    std::uint32_t Version() const { return h_.session_.Version; }

    // Versions 1 and 2 send only the code. From version 3 the reply adds a message, or the default
    // text for the code, and an empty language tag. The code is first narrowed to what the
    // session's version knows.
    void Status(const TSFTPError& e) {
        auto w = Begin(Type::Status);
        w.U32(CodeForVersion(e.Code, Version()));
        if (Version() > 2) w.String(e.Message.empty() ? DefaultStatusMessage(e.Code) : e.Message).String("");
        Send(w);
    }
    void Status(TSFTPErrorCode code, std::string message = {}) {
        TSFTPError e;
        e.Set(code, std::move(message));
        Status(e);
    }
    void Handle(const std::string& handle) {
        auto w = Begin(Type::Handle);
        w.String(handle);
        Send(w);
    }
    // Sends the read bytes as one length-prefixed string.
    void Data(const std::string& data) {
        auto w = Begin(Type::Data);
        // Copied as bytes into room made once: the hot path of every download.
        w.Data().reserve(w.Size() + 4 + data.size());
        w.U32(static_cast<std::uint32_t>(data.size()))
            .Raw(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        Send(w);
    }
    // `wanted` limits the fields written. By default it is the set sent when the client named
    // none.
    void Attrs(const TSFTPFileAttributes& a, std::uint32_t wanted = kUnaskedAttributes) {
        auto w = Begin(Type::Attrs);
        WriteAttributes(w, a, Version(), wanted);
        Send(w);
    }
    // NAME with entries already encoded.
    void Name(std::uint32_t count, const net::WireWriter& entries, bool end_of_list) {
        // The end-of-list boolean exists only from version 6, so older sessions never get it.
        auto w = Begin(Type::Name);
        w.U32(count).Raw(entries.Data().data(), entries.Size());
        if (end_of_list && Version() >= 6) w.Bool(true);
        Send(w);
    }

    // NAME with one entry: the name (also as long name up to version 3) and a block with
    // no fields but, from version 4, the type.
    void SingleName(const std::string& name, TSFTPFileType type) {
        // The attribute block has no flags set. From version 4 the file type is still written,
        // because that block always carries a type byte.
        net::WireWriter entry;
        entry.String(name);
        if (Version() <= 3) entry.String(name);
        TSFTPFileAttributes a;
        a.FileType = type;
        WriteAttributes(entry, a, Version());
        Name(1, entry, false);
    }

    // The length field is written as 0 here and filled in by Send. Only the VERSION reply has no
    // request id.
    net::WireWriter Begin(Type t) {
        net::WireWriter w;
        w.U32(0).U8(static_cast<std::uint8_t>(t));
        if (t != Type::Version) w.U32(id_);
        return w;
    }
    // Writes the length of everything after the 4-byte prefix, big-endian. A version 1 STATUS is
    // 13 bytes (length, type, id, code), so the prefix is 00 00 00 09. The reply is only appended
    // to out_; Flush is what sends it.
    void Send(net::WireWriter& w) {
        auto& d = w.Data();
        const auto len = static_cast<std::uint32_t>(d.size() - 4);
        for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(len >> (8 * (3 - i)));
        h_.out_.insert(h_.out_.end(), d.begin(), d.end());
    }

private:
    TSFTPServerHandler& h_;
    net::WireReader r_;
    std::uint32_t id_ = 0;
};

// The home is the given path, else the server's default root, else ".". Trailing slashes are
// dropped but a bare "/" is kept, so "/srv/data//" becomes "/srv/data".
TSFTPServerHandler::TSFTPServerHandler(TSFTPServer& server, IChannelStream& stream, std::string user,
                                       std::string home_path)
    : server_(server), stream_(stream) {
    session_.User = std::move(user);
    session_.UseUnicode = server.UseUnicode;
    std::string home = !home_path.empty() ? std::move(home_path) : server.DefaultRootPath;
    if (home.empty()) home = ".";
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    session_.HomePath = std::move(home);
}

// Reads framed messages until WaitReadable reports the end. Then it flushes, closes every open
// handle, calls OnClose and disconnects. It returns the text of the error that ended the session,
// or an empty string after a normal end.
std::string TSFTPServerHandler::Run() {
    std::string error;
    bool stream_failed = false;  // replies can no longer be sent
    try {
        while (stream_.WaitReadable()) {
            std::uint8_t len_bytes[4];
            // A length prefix cut short ends the session as a timeout.
            if (stream_.ReadFully(len_bytes, 4) < 4) throw ESFTPSessionError("Connection timeout expired");
            const std::uint32_t len = (std::uint32_t{len_bytes[0]} << 24) | (std::uint32_t{len_bytes[1]} << 16) |
                                      (std::uint32_t{len_bytes[2]} << 8) | len_bytes[3];
            // Every message needs at least the type byte; ProcessMessage reads msg[0] without
            // checking.
            if (len < 1) throw ESFTPSessionError("Protocol error: message length is invalid");
            if (len > limits::kSftpMaxMessage) {
                // Messages over the limit are never buffered. RefuseLongMessage either skips past
                // them or ends the session.
                RefuseLongMessage(len);
            } else {
                ReadMessage(len);
                ProcessMessage(in_);
            }
            // Replies wait while more requests are already in: they go out together.
            if (!stream_.InputPending() || out_.size() >= kFlushThreshold) Flush();
        }
        Flush();
    } catch (const net::WireError&) {
        error = "Unexpected end of data packet";
    } catch (const ESFTPSendError& ex) {
        error = ex.what();
        stream_failed = true;
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    if (!stream_failed) {
        // Replies to the requests before a session-ending error still go out.
        try {
            Flush();
        } catch (const std::exception&) {
        }
    }
    // Each handle still open is closed, with its error ignored, and its slot goes back to every
    // budget it was taken from.
    while (auto e = handles_.TakeFirst()) {
        TSFTPError ignored;
        server_.CloseFile(session_, e->File.get(), e->Dir.get(), ignored);
        GiveHandleSlot();
    }
    // OnClose runs only once INIT has been seen, which pairs it with the point where OnOpen could
    // have run.
    if (initialised_ && server_.OnClose) {
        try {
            server_.OnClose(server_, session_);
        } catch (const std::exception&) {
            // errors of the closing event have nowhere to go
        }
    }
    stream_.Disconnect();
    return error;
}

// The buffer grows by steps that double from 4096 bytes. For a 100000-byte message the steps are
// 4096, 4096, 8192, 16384, 32768 and 34464.
void TSFTPServerHandler::ReadMessage(std::uint32_t len) {
    // SECURITY: the buffer grows with the bytes that have arrived, never ahead to the length a
    // peer announced: lengths alone cannot make the server hold memory. Its capacity stays for
    // the next message, so a transfer does not allocate per message.
    in_.clear();
    while (in_.size() < len) {
        const std::size_t at = in_.size();
        const std::size_t step = std::min<std::size_t>(len - at, std::max<std::size_t>(at, kFirstReadStep));
        in_.resize(at + step);
        if (stream_.ReadFully(in_.data() + at, step) < step) throw ESFTPSessionError("Connection timeout expired");
    }
}

void TSFTPServerHandler::RefuseLongMessage(std::uint32_t len) {
    // A WRITE longer than the server takes (a client that did not ask limits@openssh.com) is
    // read past and refused with the largest length announced; the session goes on. Anything
    // else that long cannot be a request of this server and ends the session.
    if (!initialised_) throw ESFTPSessionError("Protocol error: message length is invalid");
    // The first five bytes are the type byte and the request id, which is all the refusal needs.
    std::vector<std::uint8_t> head(5);
    if (stream_.ReadFully(head.data(), head.size()) < head.size())
        throw ESFTPSessionError("Connection timeout expired");
    if (head[0] != static_cast<std::uint8_t>(Type::Write))
        throw ESFTPSessionError("Protocol error: message length is invalid");
    // The rest of the oversized WRITE is read and discarded in 16 KiB pieces, so the stream stays
    // in step for the next message.
    std::uint8_t scratch[16384];
    for (std::size_t left = len - head.size(); left > 0;) {
        const std::size_t step = std::min(left, sizeof scratch);
        if (stream_.ReadFully(scratch, step) < step) throw ESFTPSessionError("Connection timeout expired");
        left -= step;
    }
    // Request skips byte 0, the type, so ReadId reads the id from bytes 1 to 4.
    Request rq(*this, head);
    rq.ReadId();
    rq.Status(erFailure,
              "Write too long: the largest WRITE this server takes is " + std::to_string(kMaxWriteLength) + " bytes");
}

// A slot needs room at three levels: this session's handle count, the process budget, and then
// each budget in budgets_. When one budget refuses, the ones already taken are given back in
// reverse order. For example, if the second of two budgets refuses, the first and the process
// budget are returned.
bool TSFTPServerHandler::TakeHandleSlot() {
    if (handles_.Count() >= limits::kSftpMaxHandles) return false;
    if (!SFTPHandleBudget::Process().Take()) return false;
    for (std::size_t i = 0; i < budgets_.size(); ++i) {
        if (budgets_[i]->Take()) continue;
        while (i > 0) budgets_[--i]->Give();
        SFTPHandleBudget::Process().Give();
        return false;
    }
    return true;
}

// Must be called only after a successful TakeHandleSlot, because it gives back to the process
// budget and to every budget.
void TSFTPServerHandler::GiveHandleSlot() {
    SFTPHandleBudget::Process().Give();
    for (const auto& b : budgets_) b->Give();
}

// out_ is cleared even when the write fails. The ESFTPSendError then tells Run that the stream is
// gone.
void TSFTPServerHandler::Flush() {
    if (out_.empty()) return;
    const bool sent = stream_.WriteAll(out_.data(), out_.size());
    out_.clear();
    if (!sent) throw ESFTPSendError("Cannot send data to client");
}

void TSFTPServerHandler::ProcessMessage(const std::vector<std::uint8_t>& msg) {
    const std::uint8_t type = msg[0];
    Request rq(*this, msg);
    // Before INIT, any other packet ends the session.
    if (!initialised_) {
        if (type != static_cast<std::uint8_t>(Type::Init))
            throw ESFTPSessionError("Protocol error: unexpected packet type");
        session_.Version = rq.In().U32();
        // initialised_ is set before the version check, so a session refused for its version still
        // gets OnClose in Run.
        initialised_ = true;
        if (server_.OnOpen) {
            TSFTPError e;
            try {
                // An exception from OnOpen is not reported in VERSION. It is kept and given as the
                // answer to the first request.
                server_.OnOpen(server_, session_, e);
            } catch (const std::exception& ex) {
                open_failed_ = true;
                open_error_ = ex.what();
            }
        }
        if (session_.Version < 1 || session_.Version > 6) throw ESFTPSessionError("Unknown SFTP client version");
        auto w = rq.Begin(Type::Version);
        w.U32(session_.Version);
        if (session_.Version > 2) {
            // The reply repeats the client's own version. From version 3 it lists the versions
            // offered, the newline convention and the OpenSSH extensions.
            w.String("versions").String("3,4,5,6").String("newline").String(session_.EOL);
            for (const auto& [name, revision] : kOpenSshExtensions) w.String(name).String(revision);
        }
        rq.Send(w);
        return;
    }
    // Types 3 to 23 and EXTENDED are requests; anything else ends the session.
    const bool known = (type >= 3 && type <= 23) || type == static_cast<std::uint8_t>(Type::Extended);
    if (!known) throw ESFTPSessionError("Protocol error: unexpected packet type");
    rq.ReadId();
    // After a failed OnOpen, the first request gets a failure status and then the session ends.
    if (open_failed_) {
        rq.Status(erFailure, open_error_);
        throw ESFTPSessionError("SFTP Initialization fail: " + open_error_);
    }
    Dispatch(type, rq);
}

// Each case reads its whole request before any server call and answers with exactly one reply. A
// malformed request throws and ends the session.
void TSFTPServerHandler::Dispatch(std::uint8_t type, Request& rq) {
    auto& in = rq.In();
    const std::uint32_t v = session_.Version;
    TSFTPError e;

    // Looks up a file handle, answering for unknown and directory handles itself.
    auto file_handle = [&](std::string_view h) -> TSFTPFileHandle* {
        auto* entry = handles_.Find(h);
        if (!entry) {
            rq.Status(erNoSuchFile);
            return nullptr;
        }
        if (entry->IsDirectory) {
            rq.Status(erFailure, "File is a directory");
            return nullptr;
        }
        return entry->File.get();
    };
    auto too_many_handles = [&] {
        // SECURITY: a client cannot exhaust the process's descriptors, through one session
        // or through many channels and connections. A slot taken here is given back when
        // the handle closes, or below when the open fails.
        if (TakeHandleSlot()) return false;
        rq.Status(erFailure, "Too many open handles");
        return true;
    };
    // From version 4 STAT names the fields it wants; the reply carries exactly those, and
    // a flags value of 0 asks for the fields every client reads (sub-second times only when
    // named; the later ones, ACL and the like, only when named, as clients such as lftp
    // cannot read them).
    auto stat_flags = [&] {
        // Before version 4, or when STAT carries no flags field, the default set is used. A flags
        // value of 0 gets the default set without sub-second times.
        if (v < 4 || in.Empty()) return kUnaskedAttributes;
        const std::uint32_t asked = in.U32();
        return asked != 0 ? asked : kUnaskedAttributes & ~attr_flag::kSubsecondTimes;
    };

    switch (static_cast<Type>(type)) {
        case Type::Open: {
            std::string path = in.String();
            SFTPOpenRequest orq;
            // From version 5 the low three bits are the open mode, bits 0x3C0 are block flags, and
            // the bits outside 0x3C7 are open flags. Flags 0x84 give BlockFlags 0x80, OpenFlags 0
            // and mode 4.
            if (v <= 4) {
                orq = FromPflags(std::move(path), in.U32());
            } else {
                orq.Path = std::move(path);
                orq.Access = in.U32();
                const std::uint32_t flags = in.U32();
                orq.OpenFlags = flags & ~0x3C7u;
                orq.BlockFlags = flags & 0x3C0u;
                if ((flags & 7) > omTruncateExisting) {
                    // The attribute block is still parsed, so a malformed one ends the session the
                    // same way it would on a valid open.
                    ReadAttributes(in, v);
                    return rq.Status(erFailure, "Invalid open mode");
                }
                orq.Mode = static_cast<SFTPOpenMode>(flags & 7);
            }
            TSFTPFileAttributes attrs = ReadAttributes(in, v);
            // Permissions sent with OPEN are the mode of a file it creates, under the process
            // umask; an existing file keeps its own.
            if (attrs.Has(aPermissions)) {
                orq.CreateMode = attrs.Permissions & 0777;
                attrs.Exclude(aPermissions);
            }
            // The slot is taken only after the whole request has been parsed, so a parse error
            // cannot leave a slot taken.
            if (too_many_handles()) return;
            std::unique_ptr<TSFTPFileHandle> fh;
            server_.OpenFile(session_, orq, fh, e);
            if (!e.Ok() || !fh) {
                GiveHandleSlot();
                return rq.Status(e);
            }
            // The remaining attributes are applied to the opened file. If that fails, the file is
            // closed and its slot returned, and the client never sees the handle.
            if (!attrs.Empty()) {
                server_.SetAttributesByHandle(session_, *fh, attrs, e);
                if (!e.Ok()) {
                    TSFTPError ignored;
                    server_.CloseFile(session_, fh.get(), nullptr, ignored);
                    GiveHandleSlot();
                    return rq.Status(e);
                }
            }
            return rq.Handle(handles_.Add(std::move(fh)));
        }
        case Type::Close: {
            // The handle is removed before closing, and its slot is returned even when CloseFile
            // reports an error.
            auto entry = handles_.Remove(in.StringView());
            if (!entry) return rq.Status(erNoSuchFile);
            server_.CloseFile(session_, entry->File.get(), entry->Dir.get(), e);
            GiveHandleSlot();
            return rq.Status(e);
        }
        case Type::Read: {
            const std::string_view h = in.StringView();
            const std::uint64_t off = in.U64();
            // READ lengths are capped at the announced maximum; the offset is passed on unchanged.
            const std::uint32_t len = std::min(in.U32(), limits::kSftpMaxReadLength);
            auto* fh = file_handle(h);
            if (!fh) return;
            std::string data;
            server_.ReadFile(session_, *fh, off, len, data, e);
            return e.Ok() ? rq.Data(data) : rq.Status(e);
        }
        case Type::Write: {
            const std::string_view h = in.StringView();
            const std::uint64_t off = in.U64();
            // The data is a view into in_, valid only until the next message is read.
            const std::string_view data = in.StringView();
            auto* fh = file_handle(h);
            if (!fh) return;
            server_.WriteFile(session_, *fh, off, data, e);
            return rq.Status(e);
        }
        case Type::LStat:
        case Type::Stat: {
            const std::string path = in.String();
            const std::uint32_t wanted = stat_flags();
            TSFTPFileAttributes a;
            // A request for sub-second times reaches RetrieveAttributes as a flag already set in
            // the attributes.
            if (wanted & attr_flag::kSubsecondTimes) a.Include(aSubsecondTimes);
            // LSTAT and STAT share this code and differ only in the follow flag.
            server_.RetrieveAttributes(session_, path, type == static_cast<std::uint8_t>(Type::Stat), a, e);
            return e.Ok() ? rq.Attrs(a, wanted) : rq.Status(e);
        }
        case Type::FStat: {
            const std::string_view h = in.StringView();
            // The flags are read before the handle lookup, so the message is fully consumed
            // whatever the reply.
            const std::uint32_t wanted = stat_flags();
            auto* fh = file_handle(h);
            if (!fh) return;
            TSFTPFileAttributes a;
            if (wanted & attr_flag::kSubsecondTimes) a.Include(aSubsecondTimes);
            server_.RetrieveAttributesByHandle(session_, *fh, a, e);
            return e.Ok() ? rq.Attrs(a, wanted) : rq.Status(e);
        }
        case Type::SetStat: {
            const std::string path = in.String();
            const TSFTPFileAttributes a = ReadAttributes(in, v);
            // An empty block changes nothing, so the reply is OK without calling the server.
            if (a.Empty()) return rq.Status(erOk);
            server_.SetAttributes(session_, path, a, e);
            return rq.Status(e);
        }
        case Type::FSetStat: {
            const std::string_view h = in.StringView();
            const TSFTPFileAttributes a = ReadAttributes(in, v);
            // The block is parsed before the handle is checked, so a bad block ends the session
            // even for an unknown handle.
            auto* fh = file_handle(h);
            if (!fh) return;
            if (a.Empty()) return rq.Status(erOk);
            server_.SetAttributesByHandle(session_, *fh, a, e);
            return rq.Status(e);
        }
        case Type::OpenDir: {
            const std::string path = in.String();
            // The directory takes a handle slot like a file and gives it back the same way on
            // failure.
            if (too_many_handles()) return;
            std::unique_ptr<TSFTPSearchRec> d;
            server_.OpenDirectory(session_, path, d, e);
            if (!e.Ok() || !d) {
                GiveHandleSlot();
                return rq.Status(e);
            }
            return rq.Handle(handles_.Add(std::move(d)));
        }
        case Type::ReadDir: {
            auto* entry = handles_.Find(in.StringView());
            if (!entry) return rq.Status(erNoSuchFile);
            if (!entry->IsDirectory) return rq.Status(erFailure, "Not a directory");
            net::WireWriter entries;
            std::uint32_t count = 0;
            // A batch stops once the encoded entries reach kSftpReaddirBatch bytes, and the last
            // entry may go past that size. Any status other than OK, normally erEof, also stops
            // it.
            while (entries.Size() < limits::kSftpReaddirBatch) {
                TSFTPFileInfo info;
                server_.ReadDirectory(session_, *entry->Dir, info, e);
                if (!e.Ok()) break;
                entries.String(info.FileName);
                if (v <= 3)
                    entries.String(info.LongName.empty() ? LongName(info.FileName, info.Attributes) : info.LongName);
                WriteAttributes(entries, info.Attributes, v);
                ++count;
            }
            // Entries gathered before EOF go out marked as the end of the list. EOF with no
            // entries becomes an EOF status. Any other error drops the gathered entries and is
            // reported alone.
            if (e.Ok() || (e.Code == erEof && count > 0)) return rq.Name(count, entries, e.Code == erEof);
            return rq.Status(e);
        }
        case Type::Remove: {
            server_.RemoveFile(session_, in.String(), e);
            return rq.Status(e);
        }
        // The permissions act only as the mode at creation; the other attributes are set
        // afterwards, and only if the folder was made.
        case Type::MkDir: {
            const std::string path = in.String();
            TSFTPFileAttributes a = ReadAttributes(in, v);
            server_.MakeDirectory(session_, path, a, e);
            // The permissions were the new folder's mode (under the umask); the rest is applied.
            a.Exclude(aPermissions);
            if (e.Ok() && !a.Empty()) server_.SetAttributes(session_, path, a, e);
            return rq.Status(e);
        }
        case Type::RmDir: {
            server_.RemoveDirectory(session_, in.String(), e);
            return rq.Status(e);
        }
        case Type::RealPath: {
            const std::string path = in.String();
            SFTPRealPathControl control = rpStatAlways;
            std::vector<std::string> compose;
            // Before version 6 the path is always checked. From version 6 the default is no check,
            // a control byte is honoured only if it is STAT_IF or STAT_ALWAYS, and the remaining
            // strings are paths composed onto the first.
            if (v >= 6) {
                control = rpNoCheck;
                if (!in.Empty()) {
                    const std::uint8_t c = in.U8();
                    if (c == rpStatIf || c == rpStatAlways) control = static_cast<SFTPRealPathControl>(c);
                }
                while (!in.Empty()) compose.push_back(in.String());
            }
            std::string out;
            TSFTPFileType ftype = ftUnknown;
            server_.GetAbsolutePath(session_, path, compose, control, out, ftype, e);
            return e.Ok() ? rq.SingleName(out, ftype) : rq.Status(e);
        }
        case Type::Rename: {
            const std::string from = in.String();
            const std::string to = in.String();
            // Only versions 5 and 6 carry RENAME flags; older renames never overwrite.
            const std::uint32_t flags = v >= 5 ? in.U32() : 0;
            if (flags & kRenameAtomic) return rq.Status(erOpUnsupported);
            // Only the overwrite bit is passed on, as bit 1, which is the form the rename
            // operation tests.
            server_.RenameFile(session_, from, to, flags & kRenameOverwrite, e);
            return rq.Status(e);
        }
        case Type::ReadLink: {
            std::string target;
            server_.ReadSymbolicLink(session_, in.String(), target, e);
            return e.Ok() ? rq.SingleName(target, ftSymlink) : rq.Status(e);
        }
        case Type::SymLink:
        case Type::Link: {
            // LINK exists from version 6; older sessions have hardlink@openssh.com.
            if (type == static_cast<std::uint8_t>(Type::Link) && v < 6) return rq.Status(erOpUnsupported);
            std::string link = in.String();
            std::string target = in.String();
            // From version 6 the request says whether the link is symbolic; before that, SYMLINK
            // always means symbolic.
            const bool symbolic = v >= 6 ? in.Bool() : type == static_cast<std::uint8_t>(Type::SymLink);
            // Before version 6 the common clients send SYMLINK's two paths the other way
            // round from the protocol text; a session can be told so by its connection.
            if (v < 6 && session_.SwapSymlinkArguments) std::swap(link, target);
            server_.CreateLink(session_, link, target, symbolic, e);
            return rq.Status(e);
        }
        case Type::Block:
        case Type::UnBlock: {
            auto* entry = handles_.Find(in.StringView());
            const std::uint64_t off = in.U64();
            const std::uint64_t len = in.U64();
            // An unknown or directory handle is passed as null, and the server's block operations
            // decide the reply.
            TSFTPFileHandle* fh = entry && !entry->IsDirectory ? entry->File.get() : nullptr;
            // Only BLOCK carries the 32-bit lock mask after the range.
            if (type == static_cast<std::uint8_t>(Type::Block)) server_.BlockFile(session_, fh, off, len, in.U32(), e);
            else server_.UnBlockFile(session_, fh, off, len, e);
            return rq.Status(e);
        }
        case Type::Extended: {
            const std::string name = in.String();
            // Passes kRenamePosix so the rename replaces whatever is at the destination.
            if (name == "posix-rename@openssh.com") {
                const std::string from = in.String();
                server_.RenameFile(session_, from, in.String(), kRenamePosix, e);
                return rq.Status(e);
            }
            if (name == "statvfs@openssh.com" || name == "fstatvfs@openssh.com") {
                SFTPFileSystemInfo fs;
                // The leading 'f' tells fstatvfs, which takes a handle, from statvfs, which takes
                // a path.
                if (name[0] == 'f') {
                    auto* fh = file_handle(in.StringView());
                    if (!fh) return;
                    server_.FileSystemInfo(session_, {}, fh, fs, e);
                } else {
                    server_.FileSystemInfo(session_, in.String(), nullptr, fs, e);
                }
                if (!e.Ok()) return rq.Status(e);
                auto w = rq.Begin(Type::ExtendedReply);
                // The eleven fields go out as 64-bit values in this fixed order.
                for (std::uint64_t x : {fs.BlockSize, fs.FragmentSize, fs.Blocks, fs.FreeBlocks, fs.AvailableBlocks,
                                        fs.Files, fs.FreeFiles, fs.AvailableFiles, fs.Id, fs.Flags, fs.NameMax})
                    w.U64(x);
                return rq.Send(w);
            }
            if (name == "hardlink@openssh.com") {
                const std::string existing = in.String();
                // The extension sends the existing path first and the new name second, while
                // CreateLink takes the link first.
                server_.CreateLink(session_, in.String(), existing, false, e);
                return rq.Status(e);
            }
            if (name == "fsync@openssh.com") {
                auto* fh = file_handle(in.StringView());
                if (!fh) return;
                server_.SyncFile(session_, *fh, e);
                return rq.Status(e);
            }
            if (name == "lsetstat@openssh.com") {
                const std::string path = in.String();
                const TSFTPFileAttributes a = ReadAttributes(in, v);
                server_.SetLinkAttributes(session_, path, a, e);
                return rq.Status(e);
            }
            if (name == "limits@openssh.com") {
                auto w = rq.Begin(Type::ExtendedReply);
                // The four limits are the largest message, READ, WRITE and the handle count, in
                // that order.
                w.U64(limits::kSftpMaxMessage).U64(limits::kSftpMaxReadLength).U64(kMaxWriteLength);
                w.U64(limits::kSftpMaxHandles);
                return rq.Send(w);
            }
            if (name == "expand-path@openssh.com") {
                // "~" and "~/x" already name the home; the rest is REALPATH without a check.
                // "~user" is that user's home, and every user's home is a session's "/".
                std::string path = in.String();
                // "~alice/x" becomes "~/x" and "~alice" becomes "~". A lone "~" is left as it is.
                if (path.size() > 1 && path[0] == '~') {
                    std::size_t end = 1;
                    while (end < path.size() && !platform::IsPathSeparator(path[end])) ++end;
                    path.replace(0, end, "~");
                }
                std::string out;
                TSFTPFileType ftype = ftUnknown;
                server_.GetAbsolutePath(session_, path, {}, rpNoCheck, out, ftype, e);
                return e.Ok() ? rq.SingleName(out, ftype) : rq.Status(e);
            }
            if (name != "version-select") return rq.Status(erOpUnsupported);
            const std::string_view wanted = in.StringView();
            std::uint32_t nv = 0;
            const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), nv);
            // The whole string must be a decimal number from 3 to 6; anything else is refused.
            if (ec != std::errc() || end != wanted.data() + wanted.size() || nv < 3 || nv > 6)
                return rq.Status(erOpUnsupported);
            session_.Version = nv;
            // The version is changed first, so this OK status already goes out in the layout of
            // the selected version.
            return rq.Status(erOk);
        }
        // Known request types this server does not handle end the session.
        default: throw ESFTPSessionError("Protocol error: unexpected packet type");
    }
}

}  // namespace quay::ssh
