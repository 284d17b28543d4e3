#pragma once

// The product's view of one token in one slot of a loaded PKCS#11 module. Token objects come only
// from the application object's token list, as std::shared_ptr<Token>.

#include "corvane/DistinguishedName.h"
#include "corvane/KeyKind.h"
#include "corvane/ObjectId.h"
#include "corvane/ObjectKind.h"
#include "corvane/TokenUsersDesc.h"
#include "kestova/pkcs11/Cryptoki.h"
#include "kestova/pkcs11/Token.h"
#include "utils/SecureString.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Corvane {

// Held for the whole of one token task (from its first log-out to its last): PKCS#11 log-in
// state belongs to the process and the token, so two tasks on one token would see, and end,
// each other's log-ins.
using TokenTaskLock = std::unique_lock<std::recursive_mutex>;

class Token {
public:
    virtual ~Token() = default;

    virtual TokenUsersDesc readUsersDesc() = 0;
    virtual void writeUsersDesc(const TokenUsersDesc& desc) = 0;
    virtual void removeUsersDesc() = 0;
    // The number of the id's objects of that kind that the session sees.
    virtual std::size_t countObjects(const ObjectId& id, ObjectKind kind) = 0;
    // One text block per data object, public key and certificate; "No public objects found" for none.
    virtual std::vector<std::string> publicObjectsDescription() = 0;
    // The account certificate of the id as PEM text.
    virtual std::string certificate(const ObjectId& id) = 0;
    // Stores the certificate under the id in place of the id's earlier ones, keeping their label.
    virtual void updateCert(const std::string& pem, const ObjectId& id) = 0;
    virtual std::string certificateLabel(const ObjectId& id) = 0;
    // Whole days until the certificate of the id expires; -1 once it has expired.
    virtual int certificateDaysLeft(const ObjectId& id) = 0;
    // Destroys the id's certificates, public keys and private keys; BadTokenContent, with nothing
    // destroyed, when the session sees no private key of the id.
    virtual void removeKeyPair(const ObjectId& id) = 0;
    // The CKA_ID of the key pair that the certificate's public key belongs to.
    virtual ObjectId keyIdForCertificate(const std::string& pem) = 0;
    virtual std::string tokenId() = 0;
    virtual std::string modulePath() = 0;
    virtual CK_SLOT_ID slotId() = 0;
    virtual kestova::pkcs11::TokenModel model() = 0;
    virtual CK_ULONG minPinLength() = 0;
    virtual unsigned char pinPolicyMinLength() = 0;
    virtual CK_ULONG maxPinLength() = 0;
    virtual void userLogin(const SecureString& pin) = 0;
    virtual void logout() = 0;
    virtual bool isUserLoggedIn() = 0;
    virtual void adminLogin(const SecureString& pin) = 0;
    virtual bool isAdminLoggedIn() = 0;
    // Ends an administrator log-in (logout leaves one alone); nothing when there is none.
    virtual void adminLogout() = 0;
    virtual void setUserPin(const SecureString& newPin) = 0;
    virtual void unblockUserPin() = 0;
    virtual void unblockUserPinBySlot() = 0;
    virtual std::optional<unsigned long> userPinAttemptsLeft() = 0;
    virtual std::optional<unsigned long> adminPinAttemptsLeft() = 0;
    virtual bool isUserPinToBeChanged() = 0;
    virtual void changeUserPin(const SecureString& newPin, const SecureString& oldPin) = 0;
    // Empty when the token holds no password for the id (always so before a user log-in).
    virtual std::optional<SecureString> readStrongPassword(const ObjectId& id) const = 0;
    // Replaces the id's strong password; the user must be logged in.
    virtual void writeStrongPassword(const SecureString& password, const ObjectId& id) = 0;
    // BadTokenContent when the token holds no strong password for the id.
    virtual void removeStrongPassword(const ObjectId& id) = 0;
    // A key pair under a new id, with a self-signed certificate valid for the days; the new id.
    // The token object's session must be open already (std::bad_optional_access otherwise).
    virtual ObjectId generateKeyPairWithCertificate(KeyKind kind, const DistinguishedName& subject, int days) = 0;
    // A key pair under a new id; the PEM text of a certificate request signed with it.
    virtual std::string generateKeyPairWithRequest(KeyKind kind, const DistinguishedName& subject) = 0;
    // Whether the id's private key on the token belongs to the certificate (PEM text): the token
    // signs a random challenge that the certificate's key must verify.
    virtual bool checkKeyPair(const std::string& pem, const ObjectId& id) = 0;
    // Waits until no other task, through any token object of this token and on any thread, is
    // at work; the log-in operations take it themselves as well.
    virtual TokenTaskLock lockTasks() = 0;
};

// The strong password stored for the id; NoStrongPasswordFound when there is none.
SecureString requireStrongPassword(const Token& token, const ObjectId& id);

}  // namespace Corvane
