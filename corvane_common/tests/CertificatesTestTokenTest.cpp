/*
 * Runs TokenImpl against a PKCS#11 test module whose token contents are written as JSON and whose
 * calls are logged. The fixture opens the module library for its control interface, and load()
 * then puts a token in slot 0 and opens the same library through the Pkcs11 wrapper. A test
 * therefore calls load() before makeToken(), and afterwards reads either the token's answers or
 * the call log. One test checks the order in which updateCert replaces certificates, the other how
 * a certificate is matched to a public key on the token.
 */
#include "CertTool.h"
#include "GnuTlsCertificate.h"
#include "StartedApplication.h"

#include "corvane/OpenSSLUtils.h"
#include "corvane/Exceptions.h"
#include "corvane/ObjectId.h"
#include "corvane/details/TokenImpl.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "kestova/pkcs11/Slot.h"
#include "p11testtoken/p11_test_token.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

using namespace Corvane;
using CorvaneTest::CertTool;
using CorvaneTest::GnuTlsCertificate;
namespace p11 = kestova::pkcs11;
using Bytes = std::vector<unsigned char>;

constexpr long kDay = 86400;

// The maker's module stands where a token with the CSP's container attribute is needed.
class CertificatesOnTestToken : public testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
        control_ = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"))();
    }

    // A fresh token in slot 0 holding the objects, and the module loaded over it.
    void load(const std::string& objectsJson)
    {
        // The first test loads once per case, so the previous case's module is let go before the
        // state behind it is reset.
        module_.reset();
        control_->reset();
        const std::string token = R"({"serial": "000003E8", "user_pin": "12345678", "objects": [)" + objectsJson + "]}";
        ASSERT_EQ(control_->insert_token(0, token.c_str()), 0) << control_->last_error();
        module_ = std::make_shared<p11::Pkcs11>(P11_TEST_TOKEN_KESTOVA);
    }

    void TearDown() override
    {
        // The wrapper goes while the fixture's own handle still keeps the library mapped.
        module_.reset();
        // TearDown also runs after a failed assertion in SetUp, when the handle may still be null.
        if (handle_ != nullptr)
            dlclose(handle_);
    }

    std::shared_ptr<Token> makeToken()
    {
        // Slot 0 is the one load() fills.
        return std::make_shared<details::TokenImpl>(module_, module_->getSlot(0)->getToken());
    }

    // A stored certificate of the id, with the CSP's container number when it is given.
    std::string certificateJson(const std::string& label, const char* container)
    {
        // The hex id equals id_, and the value is always the DER of old_, so two certificates
        // built here differ only in label and container.
        std::string json = R"({"class": 1, "certificate_type": 0, "id": {"hex": "01ab00ff"}, "label": ")" + label +
                           R"(", "value": {"hex": ")" + objectIdToHex(certtool_.certificateDer(old_)) + "\"}";
        // The container text goes in unquoted, as a JSON number: "0" still gives the token the
        // attribute, while a null pointer leaves it out.
        if (container != nullptr)
            json += std::string(R"(, "0x80000009": )") + container;
        return json + "}";
    }

    // The functions that changed the token's objects, in call order.
    std::vector<std::string> objectChanges()
    {
        std::vector<std::string> changes;
        for (unsigned long i = 0; i < control_->call_count(); ++i) {
            ptt_call call{};
            control_->get_call(i, &call);
            const std::string function = call.function;
            if (function == "C_CreateObject" || function == "C_DestroyObject")
                changes.push_back(function);
        }
        return changes;
    }

    // Declared first because the initialisers of old_ and new_ call it, and members are
    // initialised in order of declaration.
    CertTool certtool_;
    const std::string old_ = certtool_.selfSigned({-kDay, kDay}, "old");
    const std::string new_ = certtool_.selfSigned({-kDay, 10 * kDay}, "new");
    const ObjectId id_ = {0x01, 0xAB, 0x00, 0xFF};
    void* handle_ = nullptr;
    const ptt_control_api* control_ = nullptr;
    std::shared_ptr<p11::Pkcs11> module_;
};

TEST_F(CertificatesOnTestToken, OldCertificatesOfTheMakersCspGoBeforeTheNewOneIsWritten)
{
    struct Case {
        const char* first;
        const char* second;
        std::vector<std::string> changes;
    };
    // Both orders remove two objects, as each case stores two certificates under id_.
    const std::vector<std::string> destroyFirst = {"C_DestroyObject", "C_DestroyObject", "C_CreateObject"};
    const std::vector<std::string> createFirst = {"C_CreateObject", "C_DestroyObject", "C_DestroyObject"};
    // A nonzero container on either certificate, first or second, is enough to have both destroyed
    // first; two zeros count the same as no attribute.
    const Case cases[] = {
        {"5", "0", destroyFirst},
        {"0", "7", destroyFirst},
        {"0", "0", createFirst},
        {nullptr, nullptr, createFirst},  // a token without the attribute
    };
    for (const Case& c : cases) {
        load(certificateJson("csp", c.first) + "," + certificateJson("", c.second));
        const auto token = makeToken();
        // Cleared after the token is opened, so that the log covers updateCert and not the set-up.
        control_->clear_call_log();
        token->updateCert(new_, id_);
        EXPECT_EQ(objectChanges(), c.changes) << (c.first ? c.first : "none") << " " << (c.second ? c.second : "none");
        // The label comes from the replaced certificates, of which only the first had one.
        EXPECT_EQ(token->certificateLabel(id_), "csp");
        EXPECT_EQ(certtool_.certificateDer(token->certificate(id_)), certtool_.certificateDer(new_));
    }
}

// The engine's GOST key methods read the certificate's key; without them the test fails.
TEST_F(CertificatesOnTestToken, AGostCertificatesKeyIsFoundByItsPointWithoutALogIn)
{
    const CorvaneTest::StartedApplication application;
    const std::string pem = certtool_.selfSigned({-kDay, kDay}, "gost", "gost12-256");
    ASSERT_NO_THROW(publicKeyFromPem(pem));
    const Bytes point = GnuTlsCertificate(pem).gostPoint(32);
    // Only the first public key holds the certificate's point; the second, with id 00 and another
    // value, must not be picked. The expected id is the first key's 0badcafe.
    load(R"({"class": 2, "key_type": 48, "id": {"hex": "0badcafe"}, "value": {"hex": ")" + objectIdToHex(point) +
         R"("}}, {"class": 2, "key_type": 48, "id": {"hex": "00"}, "value": {"hex": "0102"}})");
    EXPECT_EQ(makeToken()->keyIdForCertificate(pem), (ObjectId{0x0B, 0xAD, 0xCA, 0xFE}));
}

} // namespace
