// Account stores over the folder storage.
#include "store/accounts.h"

#include <stdexcept>

namespace quay::store {

namespace {

const char kEmptyName[] = "账号名不能为空";
const char kExists[] = "账号已存在: ";
const char kMissing[] = "账号不存在: ";
const char kVaultUnreadable[] = "无法读取账号库：主口令不正确或文件已损坏";

bool BlankOnly(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

TAccounts& Accounts() {
    static TAccounts instance;
    return instance;
}

TSftpAccounts& SftpAccounts() {
    static TSftpAccounts instance;
    return instance;
}

TFileStorage& AccountsBase::Need() const {
    if (FStorage == nullptr) throw std::runtime_error(FNoStorageMessage);
    return *FStorage;
}

void AccountsBase::SetStorage(TFileStorage* storage) {
    FStorage = storage;
    if (FStorage) FStorage->SetStoreUserPassword(false);
}

void AccountsBase::SetPath(const std::string& path) {
    if (FStorage) FStorage->SetPath(path);
}

std::string AccountsBase::GetPath() const { return FStorage ? FStorage->Path() : std::string(); }

void AccountsBase::ApplyVault(const std::string& old_password, const std::string& new_password) {
    if (FStorage == nullptr) return;
    try {
        FStorage->SetPassword(old_password);
        FStorage->Keys()->Refresh();
        FStorage->Users()->Refresh();
    } catch (const std::exception&) {
        throw std::runtime_error(kVaultUnreadable);
    }
    FStorage->SetAlgorithm(saAES256_cbc);
    FStorage->SetPassword(old_password);
    if (new_password != old_password) {
        FStorage->ChangePassword(new_password);
    } else {
        FStorage->Keys()->Flush();
        FStorage->Users()->Flush();
    }
}

bool AccountsBase::AccountExists(const std::string& name) const {
    if (FStorage == nullptr) return false;
    return FStorage->Users()->HasName(name);
}

void AccountsBase::AddAccount(const std::string& name, const std::string& password) {
    if (BlankOnly(name)) throw std::runtime_error(kEmptyName);
    TFileStorage& storage = Need();
    if (storage.Locked()) RaiseEngineError(TEngineErrorCode::seStorageLocked);
    if (AccountExists(name)) throw std::runtime_error(kExists + name);
    TUserList* list = storage.Users();
    // Each of these writes the item file at once.
    auto user = std::make_unique<TUser>(list);
    user->SetUserName(name);
    user->SetPassword(password);
    user->SetAuthentications({uaPassword});
    try {
        if (!list->HasName(name)) list->Add(std::move(user), true);
        list->Flush();
    } catch (const std::exception&) {
        // The file may be there although the list refused the item: if the folder now has
        // the account, make sure it carries this password and count it as added.
        try {
            list->Refresh();
        } catch (const std::exception&) {
        }
        TUser* again = list->FindUser(name);
        if (again == nullptr) throw;
        try {
            again->SetPassword(password);
            list->Flush();
        } catch (const std::exception&) {
        }
    }
}

void AccountsBase::SetPassword(const std::string& name, const std::string& password) {
    TFileStorage& storage = Need();
    if (storage.Locked()) RaiseEngineError(TEngineErrorCode::seStorageLocked);
    TUser* user = storage.Users()->FindUser(name);
    if (user == nullptr) throw std::runtime_error(kMissing + name);
    user->SetPassword(password);
    storage.Users()->Flush();
}

void AccountsBase::DeleteAccount(const std::string& name) {
    TFileStorage& storage = Need();
    if (storage.Locked()) RaiseEngineError(TEngineErrorCode::seStorageLocked);
    // By name, without decrypting the item, so that a damaged account can be deleted too.
    if (!storage.Users()->RemoveByName(name)) return;
    storage.Users()->Flush();
}

bool AccountsBase::Authenticate(const std::string& name, const std::string& password) const {
    if (FStorage == nullptr) return false;
    // The storage lock is held while the item is used, so that no account change on
    // another thread frees or rewrites it meanwhile.
    auto lock = FStorage->Lock();
    if (FStorage->Locked()) return false;
    const TUser* user = FStorage->Users()->FindUser(name);
    if (user == nullptr) return false;
    const std::string plain = user->Password();
    // SECURITY: constant-time comparisons, so timing tells nothing of the secret.
    if (!plain.empty()) return crypto::ConstantTimeEqual(crypto::AsBytes(password), crypto::AsBytes(plain));
    std::string stored = user->HashPassword();
    for (char& c : stored)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return crypto::ConstantTimeEqual(crypto::AsBytes(PasswordHash(password)), crypto::AsBytes(stored));
}

void AccountsBase::Reload() {
    if (FStorage) FStorage->Users()->Refresh();
}

std::vector<std::string> AccountsBase::ListAccounts() const {
    std::vector<std::string> names;
    if (FStorage) FStorage->Users()->GetUserNames(names);
    return names;
}

}  // namespace quay::store
