// The folder storage: loading, saving, renaming and deleting item files, re-encryption with
// a new password, and the login checks.
#include "store/file_storage.h"

#include <system_error>

#include "crypto/digest.h"
#include "platform/limits.h"
#include "store/item_codec.h"
#include "store/item_file.h"
#include "store/key_file.h"
#include "store/os_logon.h"
#include "store/user_record.h"

namespace quay::store {

namespace {

// Only spaces and tabs are trimmed; a value that is only blanks becomes empty.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

[[noreturn]] void WrongFormat() { RaiseEngineError(TEngineErrorCode::seWrongDataFormat); }

}  // namespace

// ---- TStorage -----------------------------------------------------------------

TStorage::TStorage() = default;
TStorage::~TStorage() = default;

// The list is created under the lock on the first call; later calls return the same object.
TKeyList* TStorage::Keys() {
    auto lock = Lock();
    if (!FKeys) FKeys = std::make_unique<TKeyList>(this);
    return FKeys.get();
}

TUserList* TStorage::Users() {
    auto lock = Lock();
    if (!FUsers) FUsers = std::make_unique<TUserList>(this);
    return FUsers.get();
}

// Certificate and CRL kinds have no list here, so they give null.
TStorageList* TStorage::ListOf(ItemKind kind) {
    if (kind == ItemKind::Key) return Keys();
    if (kind == ItemKind::User) return Users();
    return nullptr;
}

bool TStorage::ReadOnly() const {
    auto lock = Lock();
    return FReadOnly;
}

void TStorage::SetReadOnly(bool value) {
    auto lock = Lock();
    // Setting the value it already has does nothing, which avoids dropping the loaded lists.
    if (value == FReadOnly) return;
    FReadOnly = value;
    Invalidate();
}

bool TStorage::Locked() const {
    auto lock = Lock();
    return FLocked;
}

// Unlike SetReadOnly, this does not invalidate the lists.
void TStorage::SetLocked(bool value) {
    auto lock = Lock();
    FLocked = value;
}

bool TStorage::StoreUserPassword() const {
    auto lock = Lock();
    return FStoreUserPassword;
}

void TStorage::SetStoreUserPassword(bool value) {
    auto lock = Lock();
    FStoreUserPassword = value;
}

void TStorage::SetOnCheckUserPass(CheckUserPassEvent handler) {
    auto lock = Lock();
    FOnCheckUserPass = std::move(handler);
}

void TStorage::SetOnCheckUserKey(CheckUserKeyEvent handler) {
    auto lock = Lock();
    FOnCheckUserKey = std::move(handler);
}

void TStorage::Invalidate() {
    // The list objects stay (callers may hold them); their names and items go.
    auto lock = Lock();
    // Either list may not have been created yet.
    if (FKeys) FKeys->Invalidate();
    if (FUsers) FUsers->Invalidate();
}

// Read-only is tested first, so a storage that is both read-only and locked reports read-only.
void TStorage::CheckWritable() const {
    if (ReadOnly()) RaiseEngineError(TEngineErrorCode::seChangingReadOnlyStorage);
    if (Locked()) RaiseEngineError(TEngineErrorCode::seStorageLocked);
}

// A flush writes nothing, so only a read-only storage refuses it.
void TStorage::FlushStorage() {
    if (ReadOnly()) RaiseEngineError(TEngineErrorCode::seChangingReadOnlyStorage);
}

// ---- TFileStorage: properties ---------------------------------------------------

TFileStorage::TFileStorage() = default;

// The password is cleansed before the string is freed.
TFileStorage::~TFileStorage() { crypto::Cleanse(FPassword); }

TSymmetricAlgorithm TFileStorage::Algorithm() const {
    auto lock = Lock();
    return FAlgorithm;
}

void TFileStorage::SetAlgorithm(TSymmetricAlgorithm value) {
    auto lock = Lock();
    FAlgorithm = value;
}

std::string TFileStorage::Password() const {
    auto lock = Lock();
    return FPassword;
}

// The old password is cleansed before the new one is assigned.
void TFileStorage::SetPassword(const std::string& value) {
    auto lock = Lock();
    crypto::Cleanse(FPassword);
    FPassword = value;
}

std::string TFileStorage::Path() const {
    auto lock = Lock();
    return FPath;
}

void TFileStorage::SetPath(const std::string& value) { SetExt(FPath, value); }

// The trimmed value is compared, so " usr " against a stored "usr" changes nothing and does not
// invalidate the lists; any real change drops the loaded names and items.
void TFileStorage::SetExt(std::string& field, const std::string& value) {
    auto lock = Lock();
    const std::string trimmed = Trim(value);
    if (trimmed == field) return;
    field = trimmed;
    Invalidate();
}

std::string TFileStorage::KeyExt() const {
    auto lock = Lock();
    return FKeyExt;
}
void TFileStorage::SetKeyExt(const std::string& value) { SetExt(FKeyExt, value); }
std::string TFileStorage::UserExt() const {
    auto lock = Lock();
    return FUserExt;
}
void TFileStorage::SetUserExt(const std::string& value) { SetExt(FUserExt, value); }
std::string TFileStorage::CertificateExt() const {
    auto lock = Lock();
    return FCertificateExt;
}
void TFileStorage::SetCertificateExt(const std::string& value) { SetExt(FCertificateExt, value); }
std::string TFileStorage::CRLExt() const {
    auto lock = Lock();
    return FCRLExt;
}
void TFileStorage::SetCRLExt(const std::string& value) { SetExt(FCRLExt, value); }

// Takes no lock itself; its callers already hold it. The return after the switch covers values
// outside the four kinds.
std::string TFileStorage::Ext(ItemKind kind) const {
    switch (kind) {
        case ItemKind::Key: return FKeyExt;
        case ItemKind::User: return FUserExt;
        case ItemKind::Certificate: return FCertificateExt;
        case ItemKind::CRL: return FCRLExt;
    }
    return FUserExt;
}

std::string TFileStorage::ItemFile(ItemKind kind, const std::string& name) const {
    return files::ItemPath(FPath, name, Ext(kind));
}

// ---- TFileStorage: items --------------------------------------------------------

void TFileStorage::LoadItem(TStorageItem& item) {
    // Loads with the current storage password, under the lock.
    auto lock = Lock();
    LoadItemWith(item, FPassword);
}

// Checks in order: an empty name gives seNullName, a file over kMaxStorageItemFile gives wrong
// format, a missing or empty file gives seObjectNotFound, and a file of 4 bytes or fewer gives
// wrong format.
void TFileStorage::LoadItemWith(TStorageItem& item, const std::string& password) {
    const std::string name = item.ItemName();
    if (name.empty()) RaiseEngineError(TEngineErrorCode::seNullName);
    bool too_long = false;
    auto text = files::ReadWholeFile(ItemFile(item.Kind(), name), limits::kMaxStorageItemFile, &too_long);
    if (too_long) WrongFormat();
    if (!text || text->empty()) RaiseEngineError(TEngineErrorCode::seObjectNotFound);
    if (text->size() <= 4) WrongFormat();

    // From here, any exception discards the item's partial data and is rethrown; EndLoading(true)
    // runs only when decoding succeeded.
    item.BeginLoading();
    try {
        // When the text is not in record form (nullopt), a key item is read as a key file instead.
        std::optional<Bytes> body = DecodeItemText(*text, password, FAlgorithm);
        if (item.Kind() == ItemKind::Key) {
            auto& key = static_cast<TKey&>(item);
            if (!body) {
                key.SetKey(ReadKeyFile(*text, password));
            } else {
                // A key kept in the record form: kind byte 1, private flag, DER.
                if (body->size() < 2 || (*body)[0] != 1) WrongFormat();
                const KeyImage image = DecodeKeyImage(*body);
                // The decrypted record is cleansed once the key image has been taken from it.
                crypto::Cleanse(*body);
                try {
                    key.SetKey(image.is_private ? crypto::PKey::FromPrivateKeyInfo(image.der)
                                                : crypto::PKey::FromSubjectPublicKeyInfo(image.der));
                } catch (const crypto::CryptoError&) {
                    // A DER that cannot be parsed is reported as wrong data format.
                    WrongFormat();
                }
            }
        } else if (item.Kind() == ItemKind::User) {
            // User items exist only in record form.
            if (!body) WrongFormat();
            UserRecord record = DecodeUserRecord(*body, name);
            crypto::Cleanse(*body);
            static_cast<TUser&>(item).FromRecord(record);
            crypto::Cleanse(record.password);
        } else {
            WrongFormat();
        }
    } catch (...) {
        item.DiscardData();
        throw;
    }
    item.EndLoading(true);
}

// CheckWritable runs before the lock is taken, since it locks on its own. User passwords go into
// the file when the storage stores them or the item belongs to no list.
void TFileStorage::SaveItem(TStorageItem& item) {
    CheckWritable();
    auto lock = Lock();
    SaveItemWith(item, FPassword, FStoreUserPassword || item.StorageList() == nullptr);
}

// Name checks come before any encoding. Private keys are encrypted with the given password and
// algorithm; public keys are written without it.
void TFileStorage::SaveItemWith(TStorageItem& item, const std::string& password, bool with_user_password) {
    const std::string name = item.ItemName();
    if (name.empty()) RaiseEngineError(TEngineErrorCode::seNullName);
    if (!IsValidItemName(name)) RaiseEngineError(TEngineErrorCode::seObjectNameInvalid);
    std::string text;
    if (item.Kind() == ItemKind::Key) {
        const crypto::PKey key = static_cast<TKey&>(item).KeyCopy();
        if (!item.Ready() || key.Empty())
            throw EEngineError(TEngineErrorCode::seItemNotReady, std::string(item.ClassName()) + " is not ready");
        text = key.IsPrivate() ? WritePrivateKeyFile(key, password, FAlgorithm) : WritePublicKeyFile(key);
    } else if (item.Kind() == ItemKind::User) {
        if (!item.Ready())
            throw EEngineError(TEngineErrorCode::seItemNotReady, std::string(item.ClassName()) + " is not ready");
        // The record's password and the encoded body are cleansed as soon as the text has been
        // produced.
        UserRecord record = static_cast<TUser&>(item).ToRecord(with_user_password);
        Bytes body = EncodeUserRecord(record);
        crypto::Cleanse(record.password);
        text = EncodeItemText(body, password, FAlgorithm);
        crypto::Cleanse(body);
    } else {
        WrongFormat();
    }
    // The folder is created if needed; the item file is then replaced through a free scratch name
    // in that folder.
    files::CreateFolders(FPath);
    files::WriteFileReplacing(ItemFile(item.Kind(), name), files::FreeScratchName(FPath), crypto::AsBytes(text));
    crypto::Cleanse(text);
}

void TFileStorage::DeleteItem(TStorageItem& item) {
    CheckWritable();
    auto lock = Lock();
    const std::string name = item.ItemName();
    if (name.empty()) RaiseEngineError(TEngineErrorCode::seNullName);
    DeleteItemNamed(item.Kind(), name);
}

void TFileStorage::DeleteItemNamed(ItemKind kind, const std::string& name) {
    CheckWritable();
    auto lock = Lock();
    const std::string path = ItemFile(kind, name);
    // A file that is already gone is not an error, so deleting the same item twice succeeds; any
    // other failure throws with errno.
    if (!files::DeleteFile(path) && errno != ENOENT) throw std::system_error(errno, std::generic_category());
}

void TFileStorage::RenameItem(TStorageItem& item, const std::string& new_name) {
    CheckWritable();
    auto lock = Lock();
    const std::string old_name = item.ItemName();
    if (old_name.empty() || new_name.empty()) RaiseEngineError(TEngineErrorCode::seNullName);
    if (!IsValidItemName(new_name)) RaiseEngineError(TEngineErrorCode::seObjectNameInvalid);
    const std::string ext = Ext(item.Kind());
    // The move never overwrites: an existing target gives seObjectExists, and a missing source
    // gives seObjectNotFound.
    switch (files::MoveNoReplace(ItemFile(item.Kind(), old_name), files::Join(FPath, new_name + "." + ext))) {
        case files::MoveResult::Moved: return;
        case files::MoveResult::TargetExists:
            throw EEngineError(TEngineErrorCode::seObjectExists, "An object named " + new_name + " already exists");
        case files::MoveResult::SourceMissing: RaiseEngineError(TEngineErrorCode::seObjectNotFound);
    }
}

std::vector<std::string> TFileStorage::GetItemNames(ItemKind kind) {
    auto lock = Lock();
    return files::ListItemNames(FPath, Ext(kind));
}

// Names are listed first, then each file is deleted; every DeleteItemNamed checks writability
// again.
void TFileStorage::DeleteAllItems(ItemKind kind) {
    CheckWritable();
    auto lock = Lock();
    for (const auto& name : GetItemNames(kind)) DeleteItemNamed(kind, name);
}

// ---- TFileStorage: whole-storage operations ------------------------------------

// Every item is decrypted with the old password and written again with the new one. Each
// file is replaced whole through a scratch file, so whatever happens (a failure or the
// process dying) every item file holds either the old or the new content, readable with
// the old or the new password. On a failure the items done so far keep the new password,
// the rest the old one, and the storage keeps the old password.
void TFileStorage::ChangePassword(const std::string& new_password) {
    CheckWritable();
    auto lock = Lock();
    // The same password rewrites nothing.
    if (new_password == FPassword) return;
    // Each save goes through the scratch file and removes it again, also when it fails.
    for (ItemKind kind : {ItemKind::Key, ItemKind::User}) {
        for (const auto& name : GetItemNames(kind)) {
            // Keys are done before users, each with a fresh spare item, so nothing carries over
            // from one file to the next.
            std::unique_ptr<TStorageItem> spare;
            if (kind == ItemKind::Key) spare = std::make_unique<TKey>();
            else spare = std::make_unique<TUser>();
            spare->SetNameNoRename(name);
            LoadItemWith(*spare, FPassword);
            // A spare item belongs to no list, so it writes the password it read.
            SaveItemWith(*spare, new_password, true);
            files::FaultPoint("item-done");
        }
    }
    // The storage password is switched only after every item has been rewritten; an exception from
    // the loop leaves the old one in place.
    crypto::Cleanse(FPassword);
    FPassword = new_password;
}

// Deletes the files of all four kinds without checking each result, removes the folder, then drops
// the lists' loaded names and items.
void TFileStorage::DeleteStorage() {
    CheckWritable();
    auto lock = Lock();
    for (ItemKind kind : {ItemKind::Key, ItemKind::User, ItemKind::Certificate, ItemKind::CRL})
        for (const auto& name : files::ListItemNames(FPath, Ext(kind))) files::DeleteFile(ItemFile(kind, name));
    files::RemoveFolder(FPath);
    Invalidate();
}

// ---- login checks ---------------------------------------------------------------

namespace {
// The user of a login attempt, or null. An item that cannot be read (damaged, or a wrong
// storage password) refuses the login; it stays without data and refuses later attempts
// the same way.
TUser* FindLoginUser(TStorage& storage, const std::string& name) {
    // Any exception from the lookup or the decryption turns into a refused login.
    try {
        return storage.Users()->FindUser(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}
}  // namespace

// accept is both input and output: a caller's false skips every check, yet the handler still runs
// under the storage lock and may change the outcome.
void TStorageUtils::CheckUserPass(TStorage* storage, StorageClientInfo& info, const std::string& password,
                                  bool& accept) {
    if (storage == nullptr) RaiseEngineError(TEngineErrorCode::seStorageNoSet);
    auto lock = storage->Lock();
    if (accept && storage->Locked()) accept = false;  // nothing in it may be trusted or read
    if (accept) {
        TUser* user = FindLoginUser(*storage, info.User);
        if (user == nullptr) {
            accept = false;
        } else {
            // These fields are filled before the password check, so the handler sees them even
            // when the login is refused.
            info.Domain = user->Domain();
            info.HomePath = user->HomePath();
            info.SSHChannelPermissions = user->SSHChannelPermissions();
            info.UserExtData = user->ExtData();
            const UserAuthentications auths = user->Authentications();
            info.OSAuthentication = auths.Has(uaOSAuthentication);
            if (auths.Has(uaPassword)) {
                const std::string plain = user->Password();
                const std::string hash = user->HashPassword();
                // SECURITY: constant-time comparisons, so timing tells nothing of the secret.
                if (!plain.empty() || hash.empty())
                    accept = crypto::ConstantTimeEqual(crypto::AsBytes(password), crypto::AsBytes(plain));
                else accept = crypto::ConstantTimeEqual(crypto::AsBytes(PasswordHash(password)), crypto::AsBytes(hash));
            } else {
                accept = false;
            }
            // An account that allows OS logon gets a second chance against the system account,
            // using the domain from its record.
            if (!accept && auths.Has(uaOSAuthentication)) accept = SystemAccountLogon(info.User, info.Domain, password);
        }
    }
    if (storage->FOnCheckUserPass) storage->FOnCheckUserPass(*storage, info, password, accept);
}

void TStorageUtils::CheckUserKey(TStorage* storage, StorageClientInfo& info, const crypto::PKey& key, bool& accept) {
    if (storage == nullptr) RaiseEngineError(TEngineErrorCode::seStorageNoSet);
    auto lock = storage->Lock();
    // A locked storage refuses key logins the same way as password logins.
    if (accept && storage->Locked()) accept = false;
    if (accept) {
        TUser* user = FindLoginUser(*storage, info.User);
        if (user == nullptr) {
            accept = false;
        } else {
            info.HomePath = user->HomePath();
            info.SSHChannelPermissions = user->SSHChannelPermissions();
            info.UserExtData = user->ExtData();
            const TKey* stored = user->Key();
            // Needs all three: the public-key flag, a stored key, and the same public half as the
            // offered key.
            accept = user->Authentications().Has(uaPublicKey) && stored != nullptr && stored->KeyCopy().SamePublic(key);
        }
    }
    if (storage->FOnCheckUserKey) storage->FOnCheckUserKey(*storage, info, key, accept);
}

// A null storage is ignored here, unlike in the two checks above.
void TStorageUtils::Invalidate(TStorage* storage) {
    if (storage != nullptr) storage->Invalidate();
}

}  // namespace quay::store
