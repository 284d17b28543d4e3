/*
 * Builds the templates that find suite data objects and certificates, and reads the value of a
 * data object that should exist only once. uniqueSuiteObjectValue searches with
 * suiteObjectTemplate and tells three cases apart: no match gives an empty optional, one gives its
 * value, several throw. Writers start new objects from the same template, so what they store
 * carries the attributes the searches ask for.
 */
#include "TokenObjectTemplates.h"

#include "WipedAttributes.h"

#include "corvane/Exceptions.h"
#include "utils/Translations.h"

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;

namespace {

// Part of both stored objects and searches; a changed value would hide the objects already on
// tokens.
constexpr const char* kSuiteApplication = "corvane";

// A data object always has a value; one that cannot be read is damage of the token's content.
std::vector<std::uint8_t> objectValue(const p11::Object& object)
{
    p11::AttributeMap read = object.getAttributes({AttributeType::value});
    const WipedAttributes wiped(read, {AttributeType::value});  // the value may be a secret's ciphertext
    const auto* value = readAttribute<AttributeType::value>(read);
    // Only an attribute that was not delivered is an error; one that is present but empty returns
    // an empty vector.
    if (value == nullptr)
        throw BadTokenContent(translateText("Token object value cannot be read"));
    // The result is built before the wipe runs, so the caller gets intact bytes and must wipe them
    // itself if they are secret, as readStrongPassword does.
    return value->value();
}

}  // namespace

p11::AttributeMap suiteObjectTemplate(std::string label)
{
    // Says nothing about token or private_, so searches match either setting and writers must add
    // both themselves.
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::data),
                             AttributeOf<AttributeType::label>(std::move(label)),
                             AttributeOf<AttributeType::application>(kSuiteApplication));
}

std::optional<std::vector<std::uint8_t>> uniqueSuiteObjectValue(p11::Session& session, std::string label,
                                                                const char* ambiguousText)
{
    const std::vector<p11::Object> found = session.findObjects(suiteObjectTemplate(std::move(label)));
    if (found.empty())
        return std::nullopt;
    // Picking one of several would depend on the order in which the token lists them.
    if (found.size() > 1)
        throw BadTokenContent(translateText(ambiguousText));
    return objectValue(found.front());
}

p11::AttributeMap certificateByIdTemplate(const ObjectId& id)
{
    return p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::cert),
                             AttributeOf<AttributeType::certificateType>(p11::CertificateType::x509),
                             AttributeOf<AttributeType::id>(id));
}

}  // namespace Corvane::details
