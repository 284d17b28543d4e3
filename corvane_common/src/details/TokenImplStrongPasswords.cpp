/*
 * Keeps a password for an ObjectId as an encrypted private data object on the token, labelled with
 * the id in hexadecimal. Writing and reading take their key source from strongPasswordKeySource,
 * so a change there makes passwords already stored unreadable. Reading insists on a single object,
 * while writing and removal deal with every object under the label and so also clear duplicates.
 */
#include "corvane/details/TokenImpl.h"

#include "TokenObjectTemplates.h"
#include "WipedAttributes.h"
#include "corvane/Exceptions.h"
#include "corvane/OpenSSLUtils.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "kestova/pkcs11/ScopeGuard.h"
#include "utils/SecureWipe.h"
#include "utils/Translations.h"

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

std::optional<SecureString> TokenImpl::readStrongPassword(const ObjectId& id) const
{
    try {
        ensureSession();
        // No object is a normal outcome and gives an empty result, while two or more throw. The
        // message is passed untranslated because uniqueSuiteObjectValue translates it when it
        // throws.
        std::optional<std::vector<std::uint8_t>> value = uniqueSuiteObjectValue(
            *session_, objectIdToHex(id), translatable("Strong password object is ambiguous"));
        if (!value)
            return std::nullopt;
        // Placed after the empty test, since the guard dereferences value. It runs once the result
        // is built, and also when decryption throws.
        const p11::ScopeGuard wipe([&value] { secureWipe(value->data(), value->size()); });
        return decryptString(*value, strongPasswordKeySource());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The new object is made before the old ones go; when making it fails, the old ones stay.
void TokenImpl::writeStrongPassword(const SecureString& password, const ObjectId& id)
{
    try {
        if (!isUserLoggedIn())
            throw NotLoggedInException(translateText("Not logged in"));
        const std::string label = objectIdToHex(id);
        // Collected before the new object exists: a later search would match that one as well, and
        // the loop below would destroy the password just written.
        const std::vector<p11::Object> old = session_->findObjects(suiteObjectTemplate(label));
        p11::AttributeMap object = suiteObjectTemplate(label);
        object.insert(AttributeOf<AttributeType::token>(true));
        object.insert(AttributeOf<AttributeType::private_>(true));
        // The ciphertext moves into a map of its own and is copied once, into the object.
        p11::AttributeMap cipherText(AttributeOf<AttributeType::value>(encryptString(password, strongPasswordKeySource())));
        const WipedAttributes wipedCipherText(cipherText, {AttributeType::value});
        // The dereference relies on the map having been built with this very attribute just above.
        object.insert(*cipherText.find(AttributeType::value));
        const WipedAttributes wipedObject(object, {AttributeType::value});
        session_->createObject(object);
        // If a destroy fails, old and new objects remain together and reading reports them as
        // ambiguous; the next write that succeeds clears them all.
        for (const p11::Object& oldObject : old)
            session_->destroyObject(oldObject.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::removeStrongPassword(const ObjectId& id)
{
    try {
        ensureSession();
        // A private object is not visible without a log-in, so a missing log-in is also reported
        // as no object found.
        const std::vector<p11::Object> found = session_->findObjects(suiteObjectTemplate(objectIdToHex(id)));
        if (found.empty())
            throw BadTokenContent(translateText("No strong password object found on token"));
        for (const p11::Object& object : found)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

// A password is bound to its token: the token's id is the key source.
SecureString TokenImpl::strongPasswordKeySource() const
{
    // Passing the length explicitly keeps the whole name, even if it holds a zero byte.
    const std::string name = token_->getName();
    return SecureString(name.data(), name.size());
}

}  // namespace Corvane::details
