#pragma once

#include "corvane/OpenSSLUtils.h"
#include "corvane/Token.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Session.h"

#include <memory>
#include <mutex>
#include <optional>

namespace Corvane {

class BadNewPinException;

namespace details {

// A token object over the wrapper's token, with one PKCS#11 session of its own opened on demand.
// It holds the module too, so it never calls into a library that was unloaded under it.
class TokenImpl : public Token {
public:
    TokenImpl(std::shared_ptr<kestova::pkcs11::Pkcs11> module, std::shared_ptr<kestova::pkcs11::Token> token);
    ~TokenImpl() override;

    TokenUsersDesc readUsersDesc() override;
    void writeUsersDesc(const TokenUsersDesc& desc) override;
    void removeUsersDesc() override;
    std::size_t countObjects(const ObjectId& id, ObjectKind kind) override;
    std::vector<std::string> publicObjectsDescription() override;
    std::string certificate(const ObjectId& id) override;
    void updateCert(const std::string& pem, const ObjectId& id) override;
    std::string certificateLabel(const ObjectId& id) override;
    int certificateDaysLeft(const ObjectId& id) override;
    void removeKeyPair(const ObjectId& id) override;
    ObjectId keyIdForCertificate(const std::string& pem) override;
    std::string tokenId() override;
    std::string modulePath() override;
    CK_SLOT_ID slotId() override;
    kestova::pkcs11::TokenModel model() override;
    CK_ULONG minPinLength() override;
    unsigned char pinPolicyMinLength() override;
    CK_ULONG maxPinLength() override;
    void userLogin(const SecureString& pin) override;
    void logout() override;
    bool isUserLoggedIn() override;
    void adminLogin(const SecureString& pin) override;
    bool isAdminLoggedIn() override;
    void adminLogout() override;
    void setUserPin(const SecureString& newPin) override;
    void unblockUserPin() override;
    void unblockUserPinBySlot() override;
    std::optional<unsigned long> userPinAttemptsLeft() override;
    std::optional<unsigned long> adminPinAttemptsLeft() override;
    bool isUserPinToBeChanged() override;
    void changeUserPin(const SecureString& newPin, const SecureString& oldPin) override;
    std::optional<SecureString> readStrongPassword(const ObjectId& id) const override;
    void writeStrongPassword(const SecureString& password, const ObjectId& id) override;
    void removeStrongPassword(const ObjectId& id) override;
    ObjectId generateKeyPairWithCertificate(KeyKind kind, const DistinguishedName& subject, int days) override;
    std::string generateKeyPairWithRequest(KeyKind kind, const DistinguishedName& subject) override;
    bool checkKeyPair(const std::string& pem, const ObjectId& id) override;
    TokenTaskLock lockTasks() override;

private:
    // A key pair of the kind under the id, as a key whose private operations run where the key
    // lives (on the token, or in memory for the RSA keys of JaCarta Laser tokens).
    EvpPkeyPtr createKeyPair(const ObjectId& id, KeyKind kind);
    EvpPkeyPtr generateSoftwareRsaKeyPair(const ObjectId& id);
    void importRsaKeyPair(const ObjectId& id, EVP_PKEY* key);
    // Const too: even a read opens the session when it is not open yet.
    void ensureSession() const;
    // The token's id as the strong-password cipher's key source.
    SecureString strongPasswordKeySource() const;
    bool sessionStateIs(kestova::pkcs11::SessionState state);
    // C_Login with the PIN, after ending whatever log-in the token holds.
    void putPinToToken(const SecureString& pin, kestova::pkcs11::UserType type);
    void endLogIn();
    void requireAdminLoggedIn();
    [[noreturn]] void pinPolicyError(const BadNewPinException& caught, const SecureString& newPin);
    std::optional<std::string> refusalText(CK_RV code, std::size_t newPinLength);

    std::shared_ptr<kestova::pkcs11::Pkcs11> module_;
    std::shared_ptr<kestova::pkcs11::Token> token_;
    std::shared_ptr<std::recursive_mutex> taskMutex_;
    mutable std::optional<kestova::pkcs11::Session> session_;
};

}  // namespace details
}  // namespace Corvane
