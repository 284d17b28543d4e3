// The project's PKCS#11 test token module for the engine's token tests: one token in slot 0, a
// logged-in read-write session, GOST key pairs made on it (by nettle inside the module), the
// call log and fault injection of its control interface.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "p11testtoken/p11_test_token.h"

namespace EngineTest {

// One kind of GOST key, described twice: in PKCS#11 terms for making the pair on the token, and in
// OpenSSL terms for checking it or making a software key. The curve named by paramset,
// paramset_nid and openssl_paramset has to be the same one.
struct GostKind {
    const char *name;
    CK_MECHANISM_TYPE generation;
    CK_KEY_TYPE key_type;
    // PKCS#11 takes parameter sets as DER-encoded object identifiers; generate() passes these
    // bytes on unchanged.
    std::vector<unsigned char> paramset;  // CKA_GOSTR3410_PARAMS
    std::vector<unsigned char> digest;    // CKA_GOSTR3411_PARAMS
    int nid;                              // the OpenSSL key type
    int paramset_nid;
    const char *openssl_paramset;  // "paramset" control string of a software key on the same curve
    int digest_nid;
};

// The digest constants stand before the kinds because those copy them while being initialised, and
// that runs in the order of definition. Moved below, they would be copied while still empty.
inline const std::vector<unsigned char> kGost94Digest = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
inline const std::vector<unsigned char> kStreebog256Digest = {0x06, 0x08, 0x2A, 0x85, 0x03,
                                                              0x07, 0x01, 0x01, 0x02, 0x02};
inline const std::vector<unsigned char> kStreebog512Digest = {0x06, 0x08, 0x2A, 0x85, 0x03,
                                                              0x07, 0x01, 0x01, 0x02, 0x03};

inline const GostKind kGost2001{"gost2001",
                                CKM_GOSTR3410_KEY_PAIR_GEN,
                                CKK_GOSTR3410,
                                {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01},
                                kGost94Digest,
                                NID_id_GostR3410_2001,
                                NID_id_GostR3410_2001_CryptoPro_A_ParamSet,
                                "A",
                                NID_id_GostR3411_94};
// Shares its mechanism and key type with kGost2001. On the token only the two parameter attributes
// tell the kinds apart.
inline const GostKind kGost2012_256{"gost2012_256",
                                    CKM_GOSTR3410_KEY_PAIR_GEN,
                                    CKK_GOSTR3410,
                                    {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02},
                                    kStreebog256Digest,
                                    NID_id_GostR3410_2012_256,
                                    NID_id_tc26_gost_3410_2012_256_paramSetB,
                                    "B",
                                    NID_id_GostR3411_2012_256};
// The mechanism and key type come from the test token's own header, not from the PKCS#11 one, so
// this kind works only with modules that know these values.
inline const GostKind kGost2012_512{"gost2012_512",
                                    PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN,
                                    PTT_CKK_GOSTR3410_512,
                                    {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01},
                                    kStreebog512Digest,
                                    NID_id_GostR3410_2012_512,
                                    NID_id_tc26_gost_3410_2012_512_paramSetA,
                                    "A",
                                    NID_id_GostR3411_2012_512};

// The constructor does all the set-up and throws std::runtime_error when a step it checks fails,
// so a constructed object has a logged-in session ready for use.
class TestTokenModule {
public:
    // A token description passed to the constructor has to carry this same PIN, or C_Login fails
    // and the constructor throws.
    static constexpr const char *kUserPin = "12345678";

    explicit TestTokenModule(const std::string &tokenJson = R"({"label": "engine", "user_pin": "12345678"})")
    {
        module_ = dlopen(P11_TEST_TOKEN_KESTOVA, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr)
            throw std::runtime_error(dlerror());
        control = reinterpret_cast<ptt_get_control_api_fn>(dlsym(module_, "ptt_get_control_api"))();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
        check(get(&functions), "C_GetFunctionList");
        // Comes before initialising and inserting, so that no token or log entry of an earlier
        // object in the same process is carried over.
        control->reset();
        CK_C_INITIALIZE_ARGS args{};
        // Lets the module use the system's own locks, which PKCS#11 requires an application to
        // allow if it calls from several threads.
        args.flags = CKF_OS_LOCKING_OK;
        check(functions->C_Initialize(&args), "C_Initialize");
        if (control->insert_token(0, tokenJson.c_str()) != 0)
            throw std::runtime_error(control->last_error());
        // Read-write, because generate() stores its pairs on the token.
        check(functions->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession");
        std::string pin = kUserPin;
        check(functions->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()),
              "C_Login");
        // The log starts empty for the test, so calls() does not count the set-up, such as the
        // C_Login above.
        control->clear_call_log();
    }

    ~TestTokenModule()
    {
        // Also ends the session and its log-in, so neither is closed separately. It runs before
        // dlclose, since functions points into the library.
        functions->C_Finalize(nullptr);
        dlclose(module_);
    }

    // A copy would finalise and close the same module a second time.
    TestTokenModule(const TestTokenModule &) = delete;
    TestTokenModule &operator=(const TestTokenModule &) = delete;

    struct Pair {
        CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;
    };

    // Gives both halves the same CKA_ID, by which the private key can be matched with its public
    // key. Tests that need several pairs should pass different ids. Throws if the token refuses
    // the pair.
    Pair generate(const GostKind &kind, const std::string &id = "gost")
    {
        CK_MECHANISM mechanism{kind.generation, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        // Copies, because an attribute holds a non-const pointer and kind is const. The id is cast
        // instead, as templates are only read during generation.
        auto paramset = kind.paramset, digest = kind.digest;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_VERIFY, &yes, 1},
                                         {CKA_TOKEN, &yes, 1},
                                         {CKA_ID, const_cast<char *>(id.data()), id.size()},
                                         {CKA_GOSTR3410_PARAMS, paramset.data(), paramset.size()},
                                         {CKA_GOSTR3411_PARAMS, digest.data(), digest.size()}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1},
                                          {CKA_DERIVE, &yes, 1},
                                          {CKA_TOKEN, &yes, 1},
                                          {CKA_ID, const_cast<char *>(id.data()), id.size()}};
        Pair pair;
        check(functions->C_GenerateKeyPair(session, &mechanism, publicTemplate, std::size(publicTemplate),
                                           privateTemplate, std::size(privateTemplate), &pair.public_key,
                                           &pair.private_key),
              "C_GenerateKeyPair");
        return pair;
    }

    std::vector<unsigned char> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        // With a null pValue the first call only reports the length in ulValueLen. The second call
        // fills a buffer of that size. An attribute the token will not reveal makes the call fail,
        // and check() throws.
        CK_ATTRIBUTE query{type, nullptr, 0};
        check(functions->C_GetAttributeValue(session, object, &query, 1), "C_GetAttributeValue");
        std::vector<unsigned char> value(query.ulValueLen);
        query.pValue = value.data();
        check(functions->C_GetAttributeValue(session, object, &query, 1), "C_GetAttributeValue");
        return value;
    }

    // Calls of a function in the log, and how many of them returned rv.
    unsigned long calls(const char *function, CK_RV rv) const
    {
        unsigned long count = 0;
        for (unsigned long i = 0; i < control->call_count(); ++i) {
            ptt_call call;
            // An entry counts only if it could be read and both name and result match, so failed
            // and successful calls of one function are asked for separately.
            if (control->get_call(i, &call) == 0 && std::string(call.function) == function && call.rv == rv)
                ++count;
        }
        return count;
    }

    CK_FUNCTION_LIST *functions = nullptr;
    const ptt_control_api *control = nullptr;
    // Open and logged in from construction until the destructor finalises the module; shared by
    // generate(), attribute() and the tests.
    CK_SESSION_HANDLE session = 0;

private:
    // Turns a PKCS#11 result into an exception with the code in decimal: CKR_PIN_INCORRECT, 0xA0,
    // reads "C_Login failed: 160".
    static void check(CK_RV rv, const char *what)
    {
        if (rv != CKR_OK)
            throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rv));
    }

    void *module_ = nullptr;
};

}  // namespace EngineTest
