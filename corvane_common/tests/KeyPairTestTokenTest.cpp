// GOST R 34.10-2012 key pairs on the test token module (whose GOST is nettle's): the possession
// check signs on the token and the engine verifies, removal keeps an account whole, and every
// PKCS#11 call of both fails in turn.
#include "CertTool.h"
#include "StartedApplication.h"
#include "ThrownMessage.h"

#include "corvane/Exceptions.h"
#include "corvane/ObjectId.h"
#include "corvane/details/TokenImpl.h"
#include "kestova/pkcs11/Object.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "p11bending/p11_bending.h"
#include "p11testtoken/p11_test_token.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <dlfcn.h>

#include <climits>

#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::CertTool;
using CorvaneTest::thrownMessage;
namespace p11 = kestova::pkcs11;
using p11::AttributeOf;
using p11::AttributeType;
using Bytes = std::vector<unsigned char>;

// Seconds in a day. The tests give certificate validity as a pair of offsets in seconds from now,
// so {-kDay, kDay} is valid and {-2 * kDay, -kDay} has expired.
constexpr long kDay = 86400;
// Must equal the user_pin that load() writes into the token's JSON.
constexpr const char* kUserPin = "12345678";
constexpr CK_RV kDeviceError = 0x30;  // CKR_DEVICE_ERROR

// Takes the first part by value, so the caller's bytes stay unchanged and the result can be moved
// out.
Bytes concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Encodes one DER element: tag, length, content. Lengths below 0x80 take one byte; longer ones
// take 0x81 and one length byte, which holds for content up to 255 bytes. The longest content here
// is the 170 bytes of a 512-bit key's outer sequence, giving 173 bytes in all.
Bytes der(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    const std::size_t size = content.size();
    if (size < 0x80)
        out.push_back(static_cast<unsigned char>(size));
    else
        out.insert(out.end(), {0x81, static_cast<unsigned char>(size)});
    return concat(out, content);
}

// The kinds of key pair, with the parameter sets a key-pair generation gives them.
struct GostKind {
    const char* name;
    // The first code starts key generation on the token; the second is the one expected in the
    // call log when the token signs.
    CK_MECHANISM_TYPE generation, signature;
    p11::KeyType keyType;
    // Each one is a complete DER element with its tag and length, so it is joined into larger
    // structures as it stands and also serves unchanged as an attribute value.
    Bytes algorithm, paramSet, digest;
};
const GostKind kGost256{"gost256",
                        0x1200,
                        0xD4321008,
                        p11::KeyType::gostr3410,
                        {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01},
                        {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01},
                        {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02}};
const GostKind kGost512{"gost512",
                        0xD4321005,
                        0xD4321009,
                        p11::KeyType::gostr3410_512,
                        {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02},
                        {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01},
                        {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03}};

// The SubjectPublicKeyInfo of a GOST public key (x || y little-endian) as PEM "PUBLIC KEY" text.
std::string gostPublicKeyPem(const GostKind& kind, const Bytes& value)
{
    // The algorithm comes first and its parameters, the parameter set and then the digest, follow
    // in a sequence of their own.
    const Bytes algorithm = der(0x30, concat(kind.algorithm, der(0x30, concat(kind.paramSet, kind.digest))));
    // The key bytes sit in an octet string inside a bit string, whose leading zero says that no
    // bits of the last byte are unused.
    const Bytes key = der(0x03, concat(Bytes{0x00}, der(0x04, value)));
    const Bytes info = der(0x30, concat(algorithm, key));
    // EVP_EncodeBlock writes four characters for every three bytes begun, plus a terminating zero,
    // which needs the extra byte. Its return value leaves the zero out, so the resize drops it
    // again. For 173 bytes the buffer is 4 * 58 + 1 = 233 characters and the text 232.
    std::string base64(4 * ((info.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                                           info.data(), static_cast<int>(info.size()))));
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    // PEM lines hold 64 characters; substr cuts the last one short by itself. A text of 232
    // characters gives three full lines and one of 40.
    for (std::size_t i = 0; i < base64.size(); i += 64)
        pem += base64.substr(i, 64) + "\n";
    return pem + "-----END PUBLIC KEY-----\n";
}

// Token JSON of the models that key-pair generation tells apart.
const std::string kVanta2 =
    R"("model": "Kestova Vanta", "token_type": 1, "vendor_token_info": {"common_storage": false, "additional_storages": 0})";
const std::string kSero =
    R"("model": "Kestova Sero", "token_type": 1, "vendor_token_info": {"common_storage": true, "additional_storages": 1})";
const std::string kZeno =
    R"("model": "Kestova Zeno", "token_type": 2, "vendor_token_info": {"common_storage": false, "additional_storages": 0})";
const std::string kJaCartaGost = R"("model": "JaCarta GOST 2.0")";
const std::string kJaCartaLaser = R"("model": "JaCarta Laser")";
const std::string kUnknownModel = R"("model": "Some token")";

// Only the country and the common name are set; the certificate request test relies on there being
// no organization.
DistinguishedName subject()
{
    DistinguishedName name;
    name.country = "RU";
    name.commonName = "corvane key pair";
    return name;
}

// Each test works on the test token module from two sides: through PKCS#11, as the code under test
// does, and through the module's control interface, which inserts tokens, records calls and
// injects failures. Both reach the same library, so what one side changes the other sees.
class KeyPairsOnTestToken : public testing::Test {
protected:
    void SetUp() override
    {
        // This handle keeps the library loaded for the whole test, including while load() has
        // dropped the PKCS#11 wrapper, so control_ stays valid.
        handle_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        control_ = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"))();
        load(kVanta2);
    }

    // A fresh token in slot 0 of the model, and the module loaded over it.
    void load(const std::string& modelJson)
    {
        // The old wrapper goes before the module's state is reset, so it isn't left working over a
        // token that has been taken away. A Token made before this call belongs to the old state
        // and must not be used after it.
        module_.reset();
        control_->reset();
        // The model text is a list of JSON members without braces, placed between the PIN and the
        // closing brace. That is also why a test can append further members, such as a mechanism
        // list, to a model.
        const std::string token = R"({"serial": "000003E8", "user_pin": "12345678", )" + modelJson + "}";
        // A failed ASSERT returns only from this helper, not from the test that called it.
        ASSERT_EQ(control_->insert_token(0, token.c_str()), 0) << control_->last_error();
        module_ = std::make_shared<p11::Pkcs11>(P11_TEST_TOKEN_KESTOVA);
    }

    void TearDown() override
    {
        // The wrapper still calls into the library when it is destroyed, so it must go before the
        // handle is closed.
        module_.reset();
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    // Each call gives a new Token object over the one module and slot, with no log-in of its own.
    std::shared_ptr<Token> makeToken()
    {
        return std::make_shared<details::TokenImpl>(module_, module_->getSlot(0)->getToken());
    }

    std::shared_ptr<Token> loggedInToken()
    {
        auto token = makeToken();
        token->userLogin(SecureString(kUserPin));
        return token;
    }

    // A key pair generated on the token as key-pair generation makes it; its public key as PEM.
    std::string generateKeyPair(const GostKind& kind, const ObjectId& id)
    {
        // Uses its own session and logs out at the end. PKCS#11 keeps one log-in state for all
        // sessions of a process with a token, so this would also log out a Token made earlier; the
        // tests therefore generate their keys before calling loggedInToken().
        auto session = module_->getSlot(0)->getToken()->openSession(CKF_RW_SESSION);
        session.login(kUserPin, p11::UserType::user);
        const CK_MECHANISM mechanism{kind.generation, nullptr, 0};
        // Both halves get the same id and label, so the account's id finds either one. Only the
        // private half is marked private, which hides it from sessions without a log-in.
        const auto [publicKey, privateKey] = session.generateKeyPair(
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::publicKey),
                              AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(false),
                              AttributeOf<AttributeType::label>(objectIdToHex(id)),
                              AttributeOf<AttributeType::keyType>(kind.keyType), AttributeOf<AttributeType::id>(id),
                              AttributeOf<AttributeType::verify>(true),
                              AttributeOf<AttributeType::gost3410Params>(kind.paramSet),
                              AttributeOf<AttributeType::gost3411Params>(kind.digest)),
            p11::AttributeMap(AttributeOf<AttributeType::class_>(p11::ObjectClass::privateKey),
                              AttributeOf<AttributeType::token>(true), AttributeOf<AttributeType::private_>(true),
                              AttributeOf<AttributeType::label>(objectIdToHex(id)),
                              AttributeOf<AttributeType::keyType>(kind.keyType), AttributeOf<AttributeType::id>(id),
                              AttributeOf<AttributeType::sign>(true), AttributeOf<AttributeType::derive>(true),
                              AttributeOf<AttributeType::gost3410Params>(kind.paramSet),
                              AttributeOf<AttributeType::gost3411Params>(kind.digest)),
            mechanism);
        (void)privateKey;
        // The public point exists only on the token, so it is read back from the new object. The
        // map returns attributes by their base type, hence the cast to reach the bytes.
        const p11::AttributeMap read = publicKey.getAttributes({AttributeType::value});
        const auto* value = dynamic_cast<const AttributeOf<AttributeType::value>*>(read.find(AttributeType::value));
        session.logout();
        return gostPublicKeyPem(kind, value->value());
    }

    // Picks the recorded calls of one function, in the order they were made. The log runs from the
    // last clear_call_log(), so a test clears it just before the operation it wants to observe.
    std::vector<ptt_call> calls(const std::string& function)
    {
        std::vector<ptt_call> found;
        for (unsigned long i = 0; i < control_->call_count(); ++i) {
            ptt_call call{};
            control_->get_call(i, &call);
            if (function == call.function)
                found.push_back(call);
        }
        return found;
    }

    // Counts the "class" keys in the token's JSON dump, one for each object, without a PKCS#11
    // session; private objects therefore count without a log-in. The first get_token call passes
    // no buffer and only learns the length.
    std::size_t objectsOnToken()
    {
        unsigned long length = 0;
        control_->get_token(0, nullptr, &length);
        std::string json(length, '\0');
        control_->get_token(0, json.data(), &length);
        std::size_t count = 0;
        for (std::size_t at = json.find("\"class\""); at != std::string::npos; at = json.find("\"class\"", at + 1))
            ++count;
        return count;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    const CorvaneTest::StartedApplication application_;
    CertTool certtool_;
    const ObjectId id_ = {0x0A, 0x0B};
    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
    std::shared_ptr<p11::Pkcs11> module_;
};

TEST_F(KeyPairsOnTestToken, TheTokenSignsWithTheStreebogMechanismOfTheKeySizeAndTheEngineVerifies)
{
    for (const GostKind* kind : {&kGost256, &kGost512}) {
        SCOPED_TRACE(kind->name);
        // The id is the low byte of the signature mechanism, 0x08 and then 0x09, and the other id
        // puts 0x77 before it. The four key pairs of the two rounds can so lie on one token
        // without sharing an id.
        const ObjectId id = {static_cast<unsigned char>(kind->signature)}, other = {0x77, id.front()};
        const std::string own = certtool_.issue(generateKeyPair(*kind, id), {-kDay, kDay});
        const std::string others = certtool_.issue(generateKeyPair(*kind, other), {-kDay, kDay});
        const auto token = loggedInToken();
        // Leaves the log-in and the key generation out of the counts below.
        control_->clear_call_log();
        // No certificate object of the id is needed for a GOST key.
        EXPECT_TRUE(token->checkKeyPair(own, id));
        const std::vector<ptt_call> inits = calls("C_SignInit");
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits.front().mechanism, kind->signature);
        const std::vector<ptt_call> signs = calls("C_Sign");
        // PKCS#11 signs in two steps when the length is asked for first: one C_Sign call for the
        // size and one for the signature. The last must have succeeded.
        ASSERT_EQ(signs.size(), 2u);
        EXPECT_EQ(signs.back().rv, 0u);
        // The certificate's key and the key of the id are both real but don't belong together.
        // That is an answer of false, not an exception, and the next line shows that the same
        // certificate passes with its own id.
        EXPECT_FALSE(token->checkKeyPair(others, id));
        EXPECT_TRUE(token->checkKeyPair(others, other));
    }
}

// A module that answers a signature cut short, or none at all, has proved nothing: a signature
// the engine cannot even take as one is no proof of the key.
TEST_F(KeyPairsOnTestToken, ASignatureCutShortByTheModuleProvesNoPossession)
{
    struct Case {
        const char* name;
        // ULONG_MAX is more than any signature holds and so stands for cutting all of it.
        unsigned long cut;  // bytes the module takes off the signature
        bool possessed;
    };
    const Case cases[] = {
        {"the whole signature", 0, true}, {"one byte short", 1, false}, {"empty", ULONG_MAX, false}};
    // The bending module forwards to this very test token module: the token stays the same.
    module_.reset();
    // Loaded here as well, because the function that sets the bending is found through this handle
    // and not through PKCS#11.
    void* bending = dlopen(P11_BENDING_MODULE, RTLD_NOW);
    ASSERT_NE(bending, nullptr) << dlerror();
    const auto bend = reinterpret_cast<pbm_bend_fn>(dlsym(bending, "pbm_bend"));
    // From here on the fixture's helpers work through the bending module, since they all go
    // through module_.
    module_ = std::make_shared<p11::Pkcs11>(P11_BENDING_MODULE);
    for (const GostKind* kind : {&kGost256, &kGost512}) {
        const ObjectId id = {static_cast<unsigned char>(kind->signature)};
        const std::string pem = certtool_.issue(generateKeyPair(*kind, id), {-kDay, kDay});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind->name) + ", " + c.name);
            const auto token = loggedInToken();
            // Switched on only after the log-in and off right after the check, so that nothing
            // else runs bent.
            bend(PBM_SIGNATURE_CUT, c.cut);
            EXPECT_EQ(token->checkKeyPair(pem, id), c.possessed);
            bend(PBM_NONE, 0);
            // A refused signature must not leave an entry in OpenSSL's error queue, where a later
            // operation could take it for its own failure. Peeking reads the queue without
            // emptying it.
            EXPECT_EQ(ERR_peek_error(), 0u);
        }
    }
    // The wrapper has to be gone before its library is closed. TearDown() then finds module_
    // already empty.
    module_.reset();
    dlclose(bending);
}

TEST_F(KeyPairsOnTestToken, AnExpiredCertificateIsRefusedAfterTheKeyLookupAndBeforeSigning)
{
    const std::string publicKey = generateKeyPair(kGost256, id_);
    const auto token = loggedInToken();
    control_->clear_call_log();
    EXPECT_EQ(thrownMessage<CertificateExpiredException>(
                  [&] { token->checkKeyPair(certtool_.issue(publicKey, {-2 * kDay, -kDay}), id_); }),
              "Certificate has expired");
    // One search has run, the one for the private key, and signing was never started: the validity
    // period is checked between the two.
    EXPECT_EQ(calls("C_FindObjectsInit").size(), 1u);
    EXPECT_TRUE(calls("C_SignInit").empty());
    // Without the log-in the private key is invisible, so even a valid certificate ends at the
    // lookup.
    token->logout();
    const std::string valid = certtool_.issue(publicKey, {-kDay, kDay});
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->checkKeyPair(valid, id_); }), "private key is not present");
}

TEST_F(KeyPairsOnTestToken, RemovalWithoutALogInDestroysNothingAndWithOneTheWholeAccount)
{
    const std::string pem = certtool_.issue(generateKeyPair(kGost512, id_), {-kDay, kDay});
    // A second account whose private key must outlive the removal of the first.
    generateKeyPair(kGost256, ObjectId{0x01});
    const std::size_t before = objectsOnToken();
    auto token = makeToken();
    // Writing the certificate succeeds without a log-in. It completes the account, which now has
    // three objects.
    token->updateCert(pem, id_);
    ASSERT_EQ(objectsOnToken(), before + 1);
    control_->clear_call_log();
    // The private key can't be seen without a log-in, and the removal stops there before it
    // destroys anything. Otherwise the public key and the certificate would be gone while the
    // private key stayed.
    EXPECT_EQ(thrownMessage<BadTokenContent>([&] { token->removeKeyPair(id_); }), "PrivKey not found on token");
    EXPECT_TRUE(calls("C_DestroyObject").empty());
    EXPECT_EQ(objectsOnToken(), before + 1);

    token->userLogin(SecureString(kUserPin));
    token->removeKeyPair(id_);
    EXPECT_EQ(calls("C_DestroyObject").size(), 3u);
    // The certificate had made it before + 1; taking away the certificate and both keys leaves
    // before - 2.
    EXPECT_EQ(objectsOnToken(), before - 2);
    EXPECT_EQ(token->countObjects(ObjectId{0x01}, ObjectKind::PrivateKey), 1u);
}

// Every PKCS#11 call of a possession check fails once in turn: the failure arrives translated,
// nothing crashes, and the token still answers a new token object.
TEST_F(KeyPairsOnTestToken, EachFailingCallOfAPossessionCheckIsReportedWithItsReason)
{
    const std::string pem = certtool_.issue(generateKeyPair(kGost256, id_), {-kDay, kDay});
    // Not C_FindObjectsFinal: the wrapper ends every search with it and lets its failure pass.
    const char* functions[] = {"C_FindObjectsInit", "C_FindObjects", "C_GetAttributeValue", "C_SignInit", "C_Sign"};
    // A successful check is recorded first and its call counts become the list of faults: a
    // function called twice gives the entries #1 and #2. The list so follows the implementation
    // when its calls change.
    control_->clear_call_log();
    ASSERT_TRUE(loggedInToken()->checkKeyPair(pem, id_));
    std::vector<std::pair<std::string, unsigned long>> faults;
    for (const char* function : functions)
        for (unsigned long nth = 1; nth <= control_->count_calls(function); ++nth)
            faults.emplace_back(function, nth);
    // Guards against a list that has shrunk without notice. Five functions called once would give
    // only five entries, so some must be called repeatedly.
    ASSERT_GE(faults.size(), 8u);
    for (const auto& [function, nth] : faults) {
        SCOPED_TRACE(function + " #" + std::to_string(nth));
        const auto token = loggedInToken();
        // Set after the log-in, so the failure is meant for the check itself.
        ASSERT_EQ(control_->fail_call(function.c_str(), nth, kDeviceError), 0);
        EXPECT_EQ(thrownMessage<TokenCritical>([&] { token->checkKeyPair(pem, id_); }), "Token device error");
        control_->clear_faults();
        // Run with a new Token object after the fault is cleared, to show that the failed check
        // left nothing behind that blocks the next one.
        EXPECT_TRUE(loggedInToken()->checkKeyPair(pem, id_));
    }
}

TEST_F(KeyPairsOnTestToken, FailingCallsOfARemovalLeaveThePrivateKey)
{
    generateKeyPair(kGost256, id_);
    const auto token = loggedInToken();
    // The two faults stop the removal at different points: during the lookup, and at the first
    // object it tries to destroy. In both cases the private key must still be there, so that the
    // account can be removed by trying again.
    for (const char* function : {"C_FindObjectsInit", "C_DestroyObject"}) {
        SCOPED_TRACE(function);
        ASSERT_EQ(control_->fail_call(function, 1, kDeviceError), 0);
        EXPECT_EQ(thrownMessage<TokenCritical>([&] { token->removeKeyPair(id_); }), "Token device error");
        control_->clear_faults();
        EXPECT_EQ(token->countObjects(id_, ObjectKind::PrivateKey), 1u);
    }
    // The same Token object finishes the job once the faults are cleared, so a failed removal
    // doesn't spoil its session.
    token->removeKeyPair(id_);
    EXPECT_EQ(token->countObjects(id_, ObjectKind::PrivateKey), 0u);
    EXPECT_EQ(token->countObjects(id_, ObjectKind::PublicKey), 0u);
}

// Key-pair generation.

TEST_F(KeyPairsOnTestToken, GeneratedGostKeyPairsCarryASelfSignedCertificateThatCerttoolVerifies)
{
    for (const GostKind* kind : {&kGost256, &kGost512}) {
        SCOPED_TRACE(kind->name);
        const auto token = loggedInToken();
        control_->clear_call_log();
        // Comparing addresses is enough, as the loop runs over pointers to these two constants.
        const KeyKind keyKind = kind == &kGost256 ? KeyKind::gost256 : KeyKind::gost512;
        const ObjectId id = token->generateKeyPairWithCertificate(keyKind, subject(), 30);
        // The generation chooses the id itself, and the rest of the test finds every object by it.
        ASSERT_EQ(id.size(), 8u);
        const std::vector<ptt_call> generated = calls("C_GenerateKeyPair");
        ASSERT_EQ(generated.size(), 1u);
        EXPECT_EQ(generated.front().mechanism, kind->generation);
        // Nine public and ten private attributes, as many as the fixture's own generateKeyPair()
        // passes; the private half has one more because it sets both sign and derive.
        EXPECT_EQ(generated.front().attribute_count, 9u);
        EXPECT_EQ(generated.front().private_attribute_count, 10u);
        const std::string pem = token->certificate(id);
        // Certtool is a separate implementation, so an error shared by the signing and checking
        // code here would still show.
        EXPECT_TRUE(certtool_.verifiesSelfSigned(pem));
        EXPECT_NE(certtool_.certificateInfo(pem).find("CN=corvane key pair"), std::string::npos);
        EXPECT_EQ(token->certificateLabel(id), objectIdToHex(id));
        // Whole days are counted, so the moments spent since the generation may already have
        // turned 30 into 29.
        EXPECT_GE(token->certificateDaysLeft(id), 29);  // 30 days from a moment ago
        EXPECT_LE(token->certificateDaysLeft(id), 30);
        // The way back, from certificate to id, must reach the same key pair.
        EXPECT_EQ(token->keyIdForCertificate(pem), id);
        EXPECT_TRUE(token->checkKeyPair(pem, id));
    }
}

TEST_F(KeyPairsOnTestToken, AGostRequestIsSignedByTheTokenAndNamesOnlyTheGivenFields)
{
    const auto token = loggedInToken();
    DistinguishedName name = subject();
    // Locality is added to the country and common name, so the request should name exactly these
    // three.
    name.locality = "Moscow";
    const std::string request = token->generateKeyPairWithRequest(KeyKind::gost512, name);
    const std::string info = certtool_.requestInfo(request);
    // Certtool reports in its text whether the request's own signature holds, which here was made
    // by the token.
    EXPECT_NE(info.find("verified"), std::string::npos) << info;
    EXPECT_NE(info.find("L=Moscow"), std::string::npos) << info;
    // The organization was never set, so it must be absent, not present with an empty value.
    EXPECT_EQ(info.find("O="), std::string::npos) << info;
    EXPECT_EQ(token->countObjects({}, ObjectKind::Certificate), 0u);
}

TEST_F(KeyPairsOnTestToken, KindsAModelCannotMakeAreRefusedBeforeAnythingIsCreated)
{
    struct Case {
        // A reference to one of the model constants above, which live as long as the program.
        const std::string& model;
        KeyKind kind;
        const char* refusal;
    } cases[] = {
        {kJaCartaGost, KeyKind::gost512, "Token doesn't support gost512"},
        {kJaCartaGost, KeyKind::rsa, "Token doesn't support rsa"},
        {kSero, KeyKind::rsa, "Token doesn't support rsa"},
        {kZeno, KeyKind::gost256, "Token doesn't support gost256"},
        {kUnknownModel, KeyKind::gost256, "Token doesn't support gost256"},
        {kJaCartaLaser, KeyKind::gost512, "Token doesn't support gost512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " " + c.refusal);
        // Every row gets a fresh token of its model, so the Token object has to be made after this
        // call.
        load(c.model);
        const auto token = loggedInToken();
        control_->clear_call_log();
        // The refusal depends on the model and the kind together: the JaCarta GOST model refuses
        // gost512 here but makes gost256 below.
        EXPECT_EQ(thrownMessage<BadArgumentsError>([&] { token->generateKeyPairWithCertificate(c.kind, subject(), 1); }),
                  c.refusal);
        // Both ways of putting a key on a token are checked, since keys can be generated there or
        // written as finished objects.
        EXPECT_TRUE(calls("C_GenerateKeyPair").empty());
        EXPECT_TRUE(calls("C_CreateObject").empty());
    }
    // The counterpart to the refusals: a kind this model does support works from generation to
    // possession check.
    load(kJaCartaGost);
    const auto token = loggedInToken();
    const ObjectId id = token->generateKeyPairWithCertificate(KeyKind::gost256, subject(), 1);
    EXPECT_TRUE(token->checkKeyPair(token->certificate(id), id));
}

TEST_F(KeyPairsOnTestToken, GenerationNeedsTheSessionOfAnEarlierOperation)
{
    // A new Token has no session yet, and generation doesn't open one: it reads an optional that
    // is still empty. Callers must first do something that opens the session, such as a log-in or
    // asking for the model.
    EXPECT_THROW(makeToken()->generateKeyPairWithRequest(KeyKind::gost256, subject()), std::bad_optional_access);
    EXPECT_THROW(makeToken()->generateKeyPairWithCertificate(KeyKind::rsa, subject(), 1), std::bad_optional_access);
    // Confirms that neither attempt opened a session on the way to its exception.
    EXPECT_EQ(control_->count_calls("C_OpenSession"), 0u);
}

TEST_F(KeyPairsOnTestToken, AMechanismTheTokenLacksFailsTheGenerationWithTheModulesReason)
{
    // The number 4609 is 0x1201, while generation of a 256-bit pair asks for 0x1200, so the module
    // has to refuse it.
    load(kVanta2 + R"(, "mechanisms": [4609])");  // CKM_GOSTR3410 only
    const auto token = loggedInToken();
    // The model itself supports the kind, so the request passes the model check and the error
    // comes from the module, with its name in the message.
    EXPECT_EQ(thrownMessage<TokenSessionError>([&] { token->generateKeyPairWithRequest(KeyKind::gost256, subject()); }),
              "Failed to generate keyPair! (PKCS11: CKR_MECHANISM_INVALID)");
}

TEST_F(KeyPairsOnTestToken, JaCartaLaserRsaKeysAreMadeInMemoryAndWrittenAsTwoObjects)
{
    load(kJaCartaLaser);
    const auto token = makeToken();
    token->model();  // opens the session, without a log-in
    EXPECT_EQ(thrownMessage<TokenSessionError>(
                  [&] { token->generateKeyPairWithCertificate(KeyKind::rsa, subject(), 10); }),
              "Not logged in while importing object");
    // The missing log-in is noticed before the first object is written, so no half of a key pair
    // is left on the token.
    EXPECT_TRUE(calls("C_CreateObject").empty());

    token->userLogin(SecureString(kUserPin));
    control_->clear_call_log();
    const ObjectId id = token->generateKeyPairWithCertificate(KeyKind::rsa, subject(), 10);
    const std::vector<ptt_call> created = calls("C_CreateObject");
    // The order of the log matters to the two checks that follow: entry 0 is the public key with 8
    // attributes, entry 1 the private key with 15.
    ASSERT_EQ(created.size(), 3u);  // public key, private key, certificate
    EXPECT_EQ(created[0].attribute_count, 8u);
    EXPECT_EQ(created[1].attribute_count, 15u);
    // The token was never asked to generate anything; the key pair reached it only through the
    // objects written.
    EXPECT_TRUE(calls("C_GenerateKeyPair").empty());
    const std::string pem = token->certificate(id);
    EXPECT_TRUE(certtool_.verifiesSelfSigned(pem));
    // Finds the id through the certificate, which ties the third object to the imported key pair.
    EXPECT_EQ(token->keyIdForCertificate(pem), id);
}

// Each call of a generation fails in turn: the failure arrives with its reason and nothing crashes.
TEST_F(KeyPairsOnTestToken, EachFailingCallOfAGenerationIsReported)
{
    // One row for each stage of a generation: making the pair, reading it back, signing the
    // certificate, and writing it to the token. The text tells which stage failed.
    struct Case {
        const char* function;
        unsigned long nth;
        const char* text;
    } cases[] = {
        {"C_GenerateKeyPair", 1, "Failed to generate keyPair! (PKCS11: CKR_DEVICE_ERROR)"},
        {"C_GetAttributeValue", 1, "Can't load key pair from token"},
        {"C_SignInit", 1, "Failed while signing certificate"},
        {"C_Sign", 1, "Failed while signing certificate"},
        {"C_CreateObject", 1, "Token device error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        const auto token = loggedInToken();
        ASSERT_EQ(control_->fail_call(c.function, c.nth, kDeviceError), 0);
        // Caught by the common base class, because the stages don't all throw the same type; the
        // row's text tells them apart.
        EXPECT_EQ(thrownMessage<CorvaneException>(
                      [&] { token->generateKeyPairWithCertificate(KeyKind::gost256, subject(), 5); }),
                  c.text);
        control_->clear_faults();
        // Signing runs through OpenSSL, which can leave entries in its error queue after a
        // failure. Clearing them keeps one row from affecting the next.
        ERR_clear_error();
    }
    // After all the failures the same token must still generate a pair that passes the possession
    // check.
    const auto token = loggedInToken();
    const ObjectId id = token->generateKeyPairWithCertificate(KeyKind::gost256, subject(), 5);
    EXPECT_TRUE(token->checkKeyPair(token->certificate(id), id));
}

} // namespace
