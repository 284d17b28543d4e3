// What a PKCS#11 module reports about a key pair is outside input: a module of the fuzzer's own
// answers the attribute reads of token key loading from the input, lengths and all.
//
// Input: one flag byte (bit 0: the size query promises one byte more than the value has; bit 1:
// the same for every second attribute only), then records {attribute index, length, bytes} for
// the attributes below, shared by the public (1) and the private (2) key object.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include "kvengine/kv_engine.h"
#include "kvengine/kv_engine_p11.h"

namespace {

constexpr CK_ATTRIBUTE_TYPE kTypes[] = {CKA_KEY_TYPE,         CKA_EC_PARAMS,        CKA_EC_POINT,
                                        CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS, CKA_VALUE,
                                        CKA_MODULUS,          CKA_PUBLIC_EXPONENT};
constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

struct Answers {
    std::vector<unsigned char> values[kTypeCount];
    bool present[kTypeCount] = {};
    unsigned flags = 0;
} answers;

CK_RV get_attribute_value(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    if (object != 1 && object != 2)
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        size_t index = 0;
        while (index < kTypeCount && kTypes[index] != templ[i].type)
            ++index;
        if (index == kTypeCount || !answers.present[index]) {
            templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        const std::vector<unsigned char> &value = answers.values[index];
        const bool lies = (answers.flags & 1) || ((answers.flags & 2) && index % 2 == 1);
        if (templ[i].pValue == nullptr) {
            templ[i].ulValueLen = value.size() + (lies ? 1 : 0);
        } else if (templ[i].ulValueLen < value.size()) {
            templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!value.empty())
                std::memcpy(templ[i].pValue, value.data(), value.size());
            templ[i].ulValueLen = value.size();
        }
    }
    return rv;
}

CK_RV close_session(CK_SESSION_HANDLE) { return CKR_OK; }

CK_FUNCTION_LIST module_functions()
{
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_GetAttributeValue = get_attribute_value;
    list.C_CloseSession = close_session;
    return list;
}

CK_FUNCTION_LIST functions = module_functions();

ENGINE *start_engine()
{
    kv_eng_load_engine();
    ENGINE *e = kv_eng_get0_engine();
    ENGINE_init(e);
    ENGINE_set_default(e, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ENGINE *engine = start_engine();
    (void)engine;
    answers = Answers{};
    if (size == 0)
        return 0;
    answers.flags = data[0];
    for (size_t at = 1; at + 2 <= size;) {
        const size_t index = data[at] % kTypeCount, length = data[at + 1];
        at += 2;
        const size_t taken = length < size - at ? length : size - at;
        answers.values[index].assign(data + at, data + at + taken);
        answers.present[index] = true;
        at += taken;
    }
    kv_eng_p11_sess *session = kv_eng_p11_sess_new(&functions, 1, 0, nullptr);
    for (CK_OBJECT_HANDLE private_key : {CK_OBJECT_HANDLE{0}, CK_OBJECT_HANDLE{2}}) {
        EVP_PKEY *pkey = kv_eng_new_p11_evp_pkey(session, private_key, 1);
        unsigned char *der = nullptr;
        if (pkey != nullptr && i2d_PUBKEY(pkey, &der) > 0)
            OPENSSL_free(der);
        EVP_PKEY_free(pkey);
    }
    kv_eng_p11_sess_free(session);
    ERR_clear_error();
    return 0;
}
