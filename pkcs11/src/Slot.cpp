/*
 * Keeps the token object of one slot in step with what the module reports. The reading constructor
 * and reread() ask for the slot's info, and update() decides whether the held token stays, is
 * replaced or is dropped, comparing serial number and label to notice a swap. The pointer is
 * shared state behind tokenMutex_; callers get their own shared_ptr, so a token they hold outlives
 * its replacement here.
 */
#include "kestova/pkcs11/Slot.h"

namespace kestova::pkcs11 {
namespace {

bool tokenPresent(const CK_SLOT_INFO& info)
{
    return (info.flags & CKF_TOKEN_PRESENT) != 0;
}

}  // namespace

Slot::Slot(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath)
    : functions_(functions), id_(id), libraryPath_(libraryPath)
{
    CK_SLOT_INFO info{};
    functions_.C_GetSlotInfo(id_, &info);
    if (tokenPresent(info))
        token_ = makeToken(info);
}

Slot::Slot(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath, Unread)
    : functions_(functions), id_(id), libraryPath_(libraryPath)
{
}

std::shared_ptr<Slot> Slot::unread(const FunctionList& functions, CK_SLOT_ID id, const std::string& libraryPath)
{
    // No module call is made: token_ stays empty until update() or reread() fills it.
    return std::shared_ptr<Slot>(new Slot(functions, id, libraryPath, Unread{}));
}

std::shared_ptr<Token> Slot::getToken() const
{
    std::lock_guard lock(tokenMutex_);
    return token_;
}

void Slot::update(const CK_SLOT_INFO& info)
{
    // Works on a copy, so the module calls below run without tokenMutex_ held and getToken() does
    // not wait for them.
    std::shared_ptr<Token> current = getToken();
    if (!tokenPresent(info)) {
        if (current)
            current->markRemoved();
        current.reset();
    } else if (!current || !current->isPresent() || !holdsSameToken(*current)) {
        if (current)
            current->markRemoved();
        current = makeToken(info);
    }
    std::lock_guard lock(tokenMutex_);
    token_ = std::move(current);
}

void Slot::reread()
{
    CK_SLOT_INFO info{};
    functions_.C_GetSlotInfo(id_, &info);
    update(info);
}

std::shared_ptr<Token> Slot::makeToken(const CK_SLOT_INFO& info) const
{
    return std::make_shared<Token>(functions_, id_, info, libraryPath_, readIdentity());
}

std::optional<TokenIdentity> Slot::readIdentity() const
{
    try {
        CK_TOKEN_INFO info{};
        functions_.C_GetTokenInfo(id_, &info);
        return TokenIdentity::of(info);
    } catch (const std::exception&) {
        // A token that cannot be read still gets an object, only without an identity.
        return std::nullopt;
    }
}

// A failed read says nothing about a swap: the token in use stays. Only an identity read now and
// different from the one the object holds (or one it never had) is another token.
bool Slot::holdsSameToken(const Token& token) const
{
    const auto now = readIdentity();
    return !now || (token.identity() && *now == *token.identity());
}

}  // namespace kestova::pkcs11
