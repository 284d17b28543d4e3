/*
 * Reads, replaces and deletes the users description on the token, counts the objects that belong
 * to an id, and lists data objects, public keys and certificates as text. The description is
 * serialized text in one data object under a fixed label, so it shares the search template and the
 * duplicate check with the other suite objects. Each operation calls ensureSession first and none
 * asks for a log-in, so results cover what the session can see at that moment.
 */
#include "corvane/details/TokenImpl.h"

#include "TokenObjectTemplates.h"
#include "corvane/TranslatePkcs11Exception.h"
#include "corvane/details/DescriptionGenerator.h"
#include "utils/Translations.h"

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

// Used for searching as well as writing, so with another label the descriptions already on tokens
// would no longer be found.
constexpr const char* kUsersDescLabel = "publicAuthDesc";

// With the class as the only condition, the search also returns objects that other applications
// put on the token.
p11::AttributeMap classTemplate(p11::ObjectClass objectClass)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(objectClass));
}

p11::AttributeMap objectKindTemplate(const ObjectId& id, ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Certificate:
        return certificateByIdTemplate(id);
    // The two key kinds differ only in the object class. A pair shares one id, so without the
    // class a count for either kind would include the other key and the certificate.
    case ObjectKind::PublicKey:
    case ObjectKind::PrivateKey:
        return p11::AttributeMap(AttributeOf<AttributeType::class_>(kind == ObjectKind::PublicKey
                                                                        ? p11::ObjectClass::publicKey
                                                                        : p11::ObjectClass::privateKey),
                                 AttributeOf<AttributeType::id>(id));
    case ObjectKind::StrongPassword:
        // Password objects carry the id as their hexadecimal label and not in an id attribute, so
        // they are searched for by label.
        return suiteObjectTemplate(objectIdToHex(id));
    }
    return p11::AttributeMap();  // any other value: every object the session sees
}

}  // namespace

TokenUsersDesc TokenImpl::readUsersDesc()
{
    try {
        ensureSession();
        const auto value =
            uniqueSuiteObjectValue(*session_, kUsersDescLabel,
                                   translatable("publicAuthDesc object is ambiguous. There is more "
                                                "than one instance of this object on token"));
        // A token without a description is not an error: the caller gets a default-constructed one
        // and cannot tell the two apart from the result alone.
        if (!value)
            return TokenUsersDesc();
        return TokenUsersDesc::parse(std::string(value->begin(), value->end()));
    } catch (...) {
        translatePkcs11Exception();
    }
}

// The new object is made before the old ones go, so the token is never without a description.
// It is public explicitly: the greeter reads it before any log-in, and some modules make data
// objects private by default.
void TokenImpl::writeUsersDesc(const TokenUsersDesc& desc)
{
    try {
        ensureSession();
        // The old objects are listed before the new one is created; otherwise the loop at the end
        // would find and destroy the new one too.
        const std::vector<p11::Object> old = session_->findObjects(suiteObjectTemplate(kUsersDescLabel));
        const std::string json = desc.serialize();
        p11::AttributeMap object = suiteObjectTemplate(kUsersDescLabel);
        object.insert(AttributeOf<AttributeType::token>(true));
        object.insert(AttributeOf<AttributeType::private_>(false));
        object.insert(AttributeOf<AttributeType::value>(std::vector<std::uint8_t>(json.begin(), json.end())));
        session_->createObject(object);
        // Inside this loop the name object means an old token object and hides the map above. If a
        // destroy fails, more than one description is left and reading throws until a later write
        // succeeds in clearing them.
        for (const p11::Object& object : old)
            session_->destroyObject(object.handle());
    } catch (...) {
        translatePkcs11Exception();
    }
}

void TokenImpl::removeUsersDesc()
{
    ensureSession();
    // Removes duplicates as well, and does nothing when there is no description, whereas
    // removeStrongPassword throws when it finds nothing.
    for (const p11::Object& object : session_->findObjects(suiteObjectTemplate(kUsersDescLabel)))
        session_->destroyObject(object.handle());
}

std::size_t TokenImpl::countObjects(const ObjectId& id, ObjectKind kind)
{
    try {
        ensureSession();
        // Private keys and stored passwords are private objects, so before a log-in their count is
        // 0 even when they exist.
        return session_->findObjects(objectKindTemplate(id, kind)).size();
    } catch (...) {
        translatePkcs11Exception();
    }
}

std::vector<std::string> TokenImpl::publicObjectsDescription()
{
    try {
        ensureSession();
        const std::string prefix = "\t- ";
        using Describe = std::string (*)(const p11::Object&, const std::string&);
        // The order of this table is the order of the output: data objects, then public keys, then
        // certificates. A further class needs only a row with a describing function of the same
        // signature.
        const std::pair<p11::ObjectClass, Describe> kinds[] = {{p11::ObjectClass::data, describeDataObject},
                                                              {p11::ObjectClass::publicKey, describePublicKey},
                                                              {p11::ObjectClass::cert, describeCertificate}};
        std::vector<std::string> blocks;
        for (const auto& [objectClass, describe] : kinds)
            for (const p11::Object& object : session_->findObjects(classTemplate(objectClass)))
                blocks.push_back(describe(object, prefix));
        // The list is never empty, so a caller cannot recognise a token without objects by testing
        // for an empty result.
        if (blocks.empty())
            blocks.emplace_back("No public objects found");
        return blocks;
    } catch (...) {
        translatePkcs11Exception();
    }
}

}  // namespace Corvane::details
