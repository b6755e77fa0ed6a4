// The SFTP server component: the handle table and the operations that route each request
// to its event or to the default implementation.
#include "ssh/sftp_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "platform/limits.h"
#include "platform/process.h"
#include "ssh/socket_wait.h"

namespace quay::ssh {

// ---- handle budget ----------------------------------------------------------

namespace {

// Takes the descriptors the process can use and keeps back the share the sessions' own sockets
// need. The result is never below 64, even when fewer descriptors are usable. For example, when
// usable is 0, handles is 0 and 64 is returned.
std::size_t ProcessHandleLimit() {
    const std::size_t usable = UsableDescriptors();
    // The sessions' own sockets have their share of the same descriptors.
    const std::size_t handles = usable - usable / limits::kSshSessionDescriptorDivisor;
    return std::max<std::size_t>(handles, 64);
}

}  // namespace

// Reserves one handle unless the budget is full, and returns false when it is.
bool SFTPHandleBudget::Take() {
    std::size_t used = used_.load();
    do {
        if (used >= limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + 1));
    return true;
}

// Returns one handle to the budget. At zero this does nothing, so an extra Give cannot wrap the
// counter around.
void SFTPHandleBudget::Give() {
    std::size_t used = used_.load();
    // Each retry sees the freshly loaded value, so a decrement racing with others still stops at
    // zero.
    while (used > 0 && !used_.compare_exchange_weak(used, used - 1)) {
    }
}

// The per-connection cap is a share of the process limit, held between 16 and kSftpMaxHandles.
// std::clamp needs kSftpMaxHandles to be at least 16.
std::size_t SFTPHandleBudget::ConnectionLimit() {
    return std::clamp<std::size_t>(ProcessHandleLimit() / limits::kSftpConnectionBudgetDivisor, 16,
                                   limits::kSftpMaxHandles);
}

SFTPHandleBudget& SFTPHandleBudget::Process() {
    // A function-local static is built once, thread-safely, on first call. Its limit stays at the
    // value ProcessHandleLimit gave then.
    static SFTPHandleBudget budget(ProcessHandleLimit());
    return budget;
}

std::size_t SFTPHandleBudget::SharedLimit() {
    // Each account or address budget gets a share of the process limit, and never fewer than 16.
    return std::max<std::size_t>(ProcessHandleLimit() / limits::kSftpSharedBudgetDivisor, 16);
}

namespace {

std::shared_ptr<SFTPHandleBudget> SharedBudget(std::map<std::string, std::weak_ptr<SFTPHandleBudget>>& table,
                                               const std::string& key) {
    // Being a static local of this one function, the mutex is shared by the account and address
    // tables. Every lookup in either table is therefore serialised.
    static std::mutex mutex;  // guards both tables
    std::lock_guard lock(mutex);
    // Drops every entry whose budget no session still holds. This keeps the table from growing
    // with each account or address ever seen.
    for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
    // operator[] inserts an empty weak_ptr for a new key. lock() then yields null, and a fresh
    // budget is made below.
    auto& slot = table[key];
    auto budget = slot.lock();
    if (!budget) {
        budget = std::make_shared<SFTPHandleBudget>(SFTPHandleBudget::SharedLimit());
        // The table keeps only a weak reference. The budget lives as long as some caller holds the
        // returned shared_ptr, and the next lookup after that starts from zero used.
        slot = budget;
    }
    return budget;
}

}  // namespace

std::shared_ptr<SFTPHandleBudget> SFTPHandleBudget::ForAccount(const std::string& user) {
    static std::map<std::string, std::weak_ptr<SFTPHandleBudget>> accounts;
    // Lowercasing makes "Alice" and "alice" draw from one budget. Only single bytes are folded
    // through tolower, so multibyte characters are left as they are.
    std::string key = user;  // names that differ only in case may be one account
    // The unsigned char parameter keeps tolower from receiving a negative value for bytes above
    // 0x7F.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return SharedBudget(accounts, key);
}

std::shared_ptr<SFTPHandleBudget> SFTPHandleBudget::ForAddress(const std::string& address) {
    static std::map<std::string, std::weak_ptr<SFTPHandleBudget>> addresses;
    // Addresses are matched as exact strings, with no folding.
    return SharedBudget(addresses, address);
}

// ---- handle table -----------------------------------------------------------

namespace {

// Encodes the identifier as 8 little-endian bytes. For example, id 0x0102 becomes 02 01 00 00 00
// 00 00 00.
std::string WireHandle(std::uint64_t id) {
    std::string h(8, '\0');
    for (int i = 0; i < 8; ++i) h[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    return h;
}

// Any length other than 8 is rejected. id is written only after that check passes.
bool ParseHandle(std::string_view h, std::uint64_t& id) {
    if (h.size() != 8) return false;
    id = 0;
    // Reads from the last byte down, so each shift puts the earlier bytes lower. This undoes
    // WireHandle exactly.
    for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<std::uint8_t>(h[i]);
    return true;
}

}  // namespace

std::string TSFTPHandleInfoList::AddEntry(std::unique_ptr<Entry> e) {
    // Identifiers only increase, so a closed handle's bytes never match a later entry.
    e->Id = next_id_++;
    std::string h = WireHandle(e->Id);
    entries_.push_back(std::move(e));
    return h;
}

std::string TSFTPHandleInfoList::Add(std::unique_ptr<TSFTPFileHandle> file) {
    for (const auto& e : entries_)
        if (e->File.get() == file.get()) return WireHandle(e->Id);
    // A file entry has Dir null and IsDirectory false. Find's callers can tell the kind from
    // either.
    auto e = std::make_unique<Entry>();
    e->File = std::move(file);
    return AddEntry(std::move(e));
}

std::string TSFTPHandleInfoList::Add(std::unique_ptr<TSFTPSearchRec> dir) {
    for (const auto& e : entries_)
        if (e->Dir.get() == dir.get()) return WireHandle(e->Id);
    auto e = std::make_unique<Entry>();
    // IsDirectory is set together with Dir, so the flag and the populated member always agree.
    e->IsDirectory = true;
    e->Dir = std::move(dir);
    return AddEntry(std::move(e));
}

// Does a linear scan of the session's entries. Returns null for a malformed or unknown handle. The
// returned pointer stays valid until the entry is removed, because entries are held by unique_ptr
// and only the pointers move when the vector grows.
TSFTPHandleInfoList::Entry* TSFTPHandleInfoList::Find(std::string_view wire_handle) {
    std::uint64_t id = 0;
    if (!ParseHandle(wire_handle, id)) return nullptr;
    for (const auto& e : entries_)
        if (e->Id == id) return e.get();
    return nullptr;
}

std::unique_ptr<TSFTPHandleInfoList::Entry> TSFTPHandleInfoList::Remove(std::string_view wire_handle) {
    std::uint64_t id = 0;
    if (!ParseHandle(wire_handle, id)) return nullptr;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->Id != id) continue;
        auto out = std::move(entries_[i]);
        // Swap-with-last removal keeps this O(1) after the scan. Table order is not preserved, so
        // it is not the order handles were opened.
        entries_[i] = std::move(entries_.back());  // the last entry moves into the gap
        entries_.pop_back();
        return out;
    }
    return nullptr;
}

// Returns null on an empty table. Repeated calls empty it one entry at a time, each one shifting
// the rest down.
std::unique_ptr<TSFTPHandleInfoList::Entry> TSFTPHandleInfoList::TakeFirst() {
    if (entries_.empty()) return nullptr;
    auto out = std::move(entries_.front());
    entries_.erase(entries_.begin());
    return out;
}

// ---- operations: event or default ---------------------------------------------

namespace {

// Runs one operation so that it always leaves exactly one result in the record.
template <class Event, class Default, class... A>
void Route(TSFTPServer& srv, TSFTPSessionInfo& s, TSFTPError& e, const Event& ev, Default def, A&&... args) {
    // The preset means an event or default that returns without calling Set reports erFailure, not
    // a stale code.
    e.Set(erFailure);
    try {
        // The event receives the server first, as SFTPEvent declares. The default is called as a
        // member function through the pointer. Either way the arguments are forwarded only once.
        if (ev) ev(srv, s, std::forward<A>(args)..., e);
        else (srv.*def)(s, std::forward<A>(args)..., e);
    } catch (const std::exception& ex) {
        // ESFTPSessionError and ESFTPSendError derive from std::runtime_error, so here they too
        // become an erFailure status. Anything not derived from std::exception propagates.
        e.Set(erFailure, ex.what());
    }
}

}  // namespace

void TSFTPServer::GetFullPath(TSFTPSessionInfo& s, const std::string& path, std::string& full, TSFTPError& e) {
    Route(*this, s, e, OnGetFullPath, &TSFTPServer::DefaultGetFullPath, path, full);
}
void TSFTPServer::OpenFile(TSFTPSessionInfo& s, const SFTPOpenRequest& rq, std::unique_ptr<TSFTPFileHandle>& out,
                           TSFTPError& e) {
    // The open handle comes back through out. Adding it to the session's handle table is left to
    // the caller.
    Route(*this, s, e, OnOpenFile, &TSFTPServer::DefaultOpenFile, rq, out);
}
void TSFTPServer::CloseFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, TSFTPSearchRec* d, TSFTPError& e) {
    // Both pointers are passed through untouched. The chosen event or default decides which one
    // applies.
    Route(*this, s, e, OnCloseFile, &TSFTPServer::DefaultCloseFile, f, d);
}
void TSFTPServer::ReadFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::uint32_t len,
                           std::string& data, TSFTPError& e) {
    // The bytes read are returned in data.
    Route(*this, s, e, OnReadFile, &TSFTPServer::DefaultReadFile, f, off, len, data);
}
void TSFTPServer::WriteFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, std::uint64_t off, std::string_view data,
                            TSFTPError& e) {
    Route(*this, s, e, OnWriteFile, &TSFTPServer::DefaultWriteFile, f, off, data);
}
void TSFTPServer::RemoveFile(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    Route(*this, s, e, OnRemoveFile, &TSFTPServer::DefaultRemoveFile, path);
}
void TSFTPServer::RenameFile(TSFTPSessionInfo& s, const std::string& from, const std::string& to, std::uint32_t flags,
                             TSFTPError& e) {
    // flags may carry kRenamePosix beside the protocol's own bits.
    Route(*this, s, e, OnRenameFile, &TSFTPServer::DefaultRenameFile, from, to, flags);
}
void TSFTPServer::MakeDirectory(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                TSFTPError& e) {
    Route(*this, s, e, OnMakeDirectory, &TSFTPServer::DefaultMakeDirectory, path, a);
}
void TSFTPServer::RemoveDirectory(TSFTPSessionInfo& s, const std::string& path, TSFTPError& e) {
    Route(*this, s, e, OnRemoveDirectory, &TSFTPServer::DefaultRemoveDirectory, path);
}
void TSFTPServer::OpenDirectory(TSFTPSessionInfo& s, const std::string& path, std::unique_ptr<TSFTPSearchRec>& out,
                                TSFTPError& e) {
    Route(*this, s, e, OnOpenDirectory, &TSFTPServer::DefaultOpenDirectory, path, out);
}
void TSFTPServer::ReadDirectory(TSFTPSessionInfo& s, TSFTPSearchRec& d, TSFTPFileInfo& out, TSFTPError& e) {
    Route(*this, s, e, OnReadDirectory, &TSFTPServer::DefaultReadDirectory, d, out);
}
void TSFTPServer::RetrieveAttributes(TSFTPSessionInfo& s, const std::string& path, bool follow, TSFTPFileAttributes& a,
                                     TSFTPError& e) {
    Route(*this, s, e, OnRetrieveAttributes, &TSFTPServer::DefaultRetrieveAttributes, path, follow, a);
}
void TSFTPServer::RetrieveAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPFileAttributes& a,
                                             TSFTPError& e) {
    Route(*this, s, e, OnRetrieveAttributesByHandle, &TSFTPServer::DefaultRetrieveAttributesByHandle, f, a);
}
void TSFTPServer::SetAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                TSFTPError& e) {
    Route(*this, s, e, OnSetAttributes, &TSFTPServer::DefaultSetAttributes, path, a);
}
void TSFTPServer::SetAttributesByHandle(TSFTPSessionInfo& s, TSFTPFileHandle& f, const TSFTPFileAttributes& a,
                                        TSFTPError& e) {
    Route(*this, s, e, OnSetAttributesByHandle, &TSFTPServer::DefaultSetAttributesByHandle, f, a);
}
void TSFTPServer::ReadSymbolicLink(TSFTPSessionInfo& s, const std::string& path, std::string& target, TSFTPError& e) {
    Route(*this, s, e, OnReadSymbolicLink, &TSFTPServer::DefaultReadSymbolicLink, path, target);
}
void TSFTPServer::CreateLink(TSFTPSessionInfo& s, const std::string& link, const std::string& target, bool symbolic,
                             TSFTPError& e) {
    Route(*this, s, e, OnCreateLink, &TSFTPServer::DefaultCreateLink, link, target, symbolic);
}
void TSFTPServer::GetAbsolutePath(TSFTPSessionInfo& s, const std::string& path, const std::vector<std::string>& compose,
                                  SFTPRealPathControl control, std::string& out, TSFTPFileType& type, TSFTPError& e) {
    // Both out and type are results that the operation fills.
    Route(*this, s, e, OnGetAbsolutePath, &TSFTPServer::DefaultGetAbsolutePath, path, compose, control, out, type);
}
// The extensions have no events of their own: they are served by the defaults.
void TSFTPServer::FileSystemInfo(TSFTPSessionInfo& s, const std::string& path, TSFTPFileHandle* f,
                                 SFTPFileSystemInfo& out, TSFTPError& e) {
    // A default-constructed SFTPEvent is empty and tests false in Route, so DefaultFileSystemInfo
    // always runs.
    Route(*this, s, e, SFTPEvent<const std::string&, TSFTPFileHandle*, SFTPFileSystemInfo&>(),
          &TSFTPServer::DefaultFileSystemInfo, path, f, out);
}
void TSFTPServer::SyncFile(TSFTPSessionInfo& s, TSFTPFileHandle& f, TSFTPError& e) {
    Route(*this, s, e, SFTPEvent<TSFTPFileHandle&>(), &TSFTPServer::DefaultSyncFile, f);
}
void TSFTPServer::SetLinkAttributes(TSFTPSessionInfo& s, const std::string& path, const TSFTPFileAttributes& a,
                                    TSFTPError& e) {
    Route(*this, s, e, SFTPEvent<const std::string&, const TSFTPFileAttributes&>(),
          &TSFTPServer::DefaultSetLinkAttributes, path, a);
}
void TSFTPServer::BlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len,
                            std::uint32_t mask, TSFTPError& e) {
    // Without OnBlockFile this reaches DefaultBlockFile, which never grants a lock.
    Route(*this, s, e, OnBlockFile, &TSFTPServer::DefaultBlockFile, f, off, len, mask);
}
void TSFTPServer::UnBlockFile(TSFTPSessionInfo& s, TSFTPFileHandle* f, std::uint64_t off, std::uint64_t len,
                              TSFTPError& e) {
    Route(*this, s, e, OnUnBlockFile, &TSFTPServer::DefaultUnBlockFile, f, off, len);
}

// Byte-range locks are not offered: a file handle says so, anything else is a failure.
void TSFTPServer::DefaultBlockFile(TSFTPSessionInfo&, TSFTPFileHandle* f, std::uint64_t, std::uint64_t, std::uint32_t,
                                   TSFTPError& e) {
    // A null handle gives erFailure. A real handle gives erOpUnsupported, telling the client that
    // locking is not offered.
    e.Set(f ? erOpUnsupported : erFailure);
}
void TSFTPServer::DefaultUnBlockFile(TSFTPSessionInfo&, TSFTPFileHandle* f, std::uint64_t, std::uint64_t,
                                     TSFTPError& e) {
    // Mirrors DefaultBlockFile: erOpUnsupported for a handle, erFailure without one.
    e.Set(f ? erOpUnsupported : erFailure);
}

}  // namespace quay::ssh
