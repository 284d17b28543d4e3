/*
 * Turns PKCS#11 object handles into local records that hold a session reference, algorithm and
 * curve identifiers, and copies of public values. A record built from a handle is reset, takes its
 * reference through p11_object_init, reads its attributes under one hold of the session lock, and
 * is released again if a step fails. Values of variable length come from p11_read_attribute, whose
 * buffer the reader has to free. Templates are separate: they gather attributes in one value block
 * with pointers into it, which growing and copying have to keep aimed at the right bytes.
 */
#include "p11/object.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "p11/sess.h"
#include "p11/vendor.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/p11/object";

namespace {

// A module that reports an attribute longer than this is not believed.
constexpr CK_ULONG kAttributeMax = 64 * 1024;

// One known parameter set with its nid. The array fits the longest row; in the 9-byte rows the
// last two bytes are zero filler, which length keeps out of the comparison.
struct oid_row {
    unsigned char der[11];
    size_t length;
    int nid;
};

// These two values tell apart the key kinds that share CKK_GOSTR3410: the first marks a 2001 key,
// the second a 2012 key of 256 bits.
constexpr unsigned char kDigest94[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};
constexpr unsigned char kDigest2012_256[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};

// A key whose parameters match no row is refused by init_paramset_nid. A new set needs a row here,
// and a larger der array if its encoding is longer than 11 bytes.
constexpr oid_row paramset_rows[] = {
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}, 9, NID_id_GostR3410_2001_CryptoPro_A_ParamSet},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02}, 9, NID_id_GostR3410_2001_CryptoPro_B_ParamSet},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03}, 9, NID_id_GostR3410_2001_CryptoPro_C_ParamSet},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}, 9, NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet},
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01}, 9, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01}, 11, NID_id_tc26_gost_3410_2012_256_paramSetA},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02}, 11, NID_id_tc26_gost_3410_2012_256_paramSetB},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x03}, 11, NID_id_tc26_gost_3410_2012_256_paramSetC},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x04}, 11, NID_id_tc26_gost_3410_2012_256_paramSetD},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}, 11, NID_id_tc26_gost_3410_2012_512_paramSetA},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02}, 11, NID_id_tc26_gost_3410_2012_512_paramSetB},
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x03}, 11, NID_id_tc26_gost_3410_2012_512_paramSetC},
};

bool equals(const p11_bytes &bytes, const unsigned char *der, size_t length)
{
    // The lengths are compared first, so memcmp cannot read past the end of either value.
    return bytes.length == length && std::memcmp(bytes.data, der, length) == 0;
}

void object_fail(p11_object *object)
{
    p11_object_release(object);
}

// Runs `read` under the session lock; the lock's own failures fail it.
template <class Read>
int locked(kv_eng_p11_sess *session, Read read)
{
    if (!kv_eng_p11_sess_lock(session))
        return 0;
    int ok = read();
    // The unlock comes first in the && so that it also runs after a failed read.
    return kv_eng_p11_sess_unlock(session) && ok;
}

int read_ecdsa_nids(p11_ecdsa_key *key)
{
    p11_bytes params{};
    if (!p11_read_attribute(key->session, key->handle, CKA_EC_PARAMS, &params))
        return 0;
    // The decoder advances p, so params.data keeps the start of the buffer for freeing.
    const unsigned char *p = params.data;
    // Parameters that do not decode are reported once, as an unknown curve: the decoder's own
    // errors are dropped, and the caller's errors and marks stay as they were.
    ERR_set_mark();
    ASN1_OBJECT *curve = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(params.length));
    key->algorithm_nid = NID_ecdsa_with_SHA256;
    // Parameters that do not decode and a curve without a nid in OpenSSL both end as NID_undef and
    // share the error below. Curve parameters written out in full are not an object identifier, so
    // they end there too.
    key->curve_nid = curve == nullptr ? NID_undef : OBJ_obj2nid(curve);
    ASN1_OBJECT_free(curve);
    p11_bytes_free(&params);
    // This has to come before the error below is queued, or that one would be dropped with the
    // decoder's.
    ERR_pop_to_mark();
    if (key->curve_nid == NID_undef) {
        KV_ENG_ERR(INIT_ALGORITHM_NID, XTENG_R_UNKNOWN_OID);
        return 0;
    }
    return 1;
}

int init_paramset_nid(p11_gost_key *key)
{
    p11_bytes params{};
    if (!p11_read_attribute(key->session, key->handle, CKA_GOSTR3410_PARAMS, &params))
        return 0;
    key->paramset_nid = NID_undef;
    // The loop breaks instead of returning, so params is freed after a match and after a miss
    // alike.
    for (const oid_row &row : paramset_rows)
        if (equals(params, row.der, row.length)) {
            key->paramset_nid = row.nid;
            break;
        }
    p11_bytes_free(&params);
    if (key->paramset_nid == NID_undef) {
        KV_ENG_ERR(INIT_PARAMSET_NID, XTENG_R_UNKNOWN_OID);
        return 0;
    }
    return 1;
}

int init_gost_algorithm_nid(p11_gost_key *key)
{
    CK_ULONG type = 0;
    if (!p11_read_number_attribute(key->session, key->handle, CKA_KEY_TYPE, &type))
        return 0;
    // The key type alone settles a 512-bit key, so its digest parameters are not read.
    if (type == kv_eng_ckk_gostr3410_512) {
        key->algorithm_nid = NID_id_GostR3410_2012_512;
        return 1;
    }
    if (type != CKK_GOSTR3410) {
        KV_ENG_ERR(INIT_ALGORITHM_NID, XTENG_R_UNKNOWN_KEY_TYPE);
        return 0;
    }
    p11_bytes digest{};
    if (!p11_read_attribute(key->session, key->handle, CKA_GOSTR3411_PARAMS, &digest))
        return 0;
    // Neither branch runs for an unknown digest. The check below then relies on algorithm_nid
    // still being NID_undef, which holds because the constructors reset the record first.
    if (equals(digest, kDigest94, sizeof(kDigest94)))
        key->algorithm_nid = NID_id_GostR3410_2001;
    else if (equals(digest, kDigest2012_256, sizeof(kDigest2012_256)))
        key->algorithm_nid = NID_id_GostR3410_2012_256;
    p11_bytes_free(&digest);
    if (key->algorithm_nid == NID_undef) {
        // The precise reason is queued first, so the newest error is the unknown key type, the
        // same as for a foreign CKA_KEY_TYPE above.
        KV_ENG_ERR(INIT_ALGORITHM_NID, XTENG_R_UNKNOWN_OID);
        KV_ENG_ERR(INIT_ALGORITHM_NID, XTENG_R_UNKNOWN_KEY_TYPE);
        return 0;
    }
    return 1;
}

BIGNUM *read_number(kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type)
{
    p11_bytes bytes{};
    if (!p11_read_attribute(session, handle, type, &bytes))
        return nullptr;
    // The bytes form a big-endian number: 01 00 01 gives 65537, and an empty value gives 0. The
    // cast to int cannot overflow, since p11_read_attribute accepts at most 65536 bytes. The
    // caller owns the result.
    BIGNUM *number = BN_bin2bn(bytes.data, static_cast<int>(bytes.length), nullptr);
    p11_bytes_free(&bytes);
    if (number == nullptr)
        KV_ENG_ERR(ALLOC_DATA, ERR_R_MALLOC_FAILURE);
    return number;
}

}  // namespace

// The reset makes a second call harmless, because OPENSSL_free accepts NULL.
void p11_bytes_free(p11_bytes *bytes)
{
    OPENSSL_free(bytes->data);
    *bytes = {};
}

// For secret values: the bytes counted by length are wiped before the memory is given back.
void p11_bytes_clear_free(p11_bytes *bytes)
{
    OPENSSL_clear_free(bytes->data, bytes->length);
    *bytes = {};
}

// Asks twice: with a NULL pointer the token reports only the length, then the same attribute
// record, with that length as its room, fetches the value. A 65-byte value gets a 66-byte buffer.
// The caller holds the session lock over both calls. *out is written only on success, and the
// caller then has to free it.
int p11_read_attribute(kv_eng_p11_sess *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, p11_bytes *out)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (!kv_eng_p11_sess_get_attribute_value(session, object, &attribute, 1))
        return 0;
    const CK_ULONG length = attribute.ulValueLen;
    // A token gives CK_UNAVAILABLE_INFORMATION when it has no length to report. It is all ones, so
    // length + 1 below would wrap to 0 if it got that far.
    if (length == CK_UNAVAILABLE_INFORMATION || length > kAttributeMax) {
        KV_ENG_ERR(ALLOC_DATA, XTENG_R_WRONG_DATA_FROM_TOKEN);
        return 0;
    }
    // One spare byte: OPENSSL_malloc(0) gives NULL, and an empty value is a valid value.
    auto *data = static_cast<unsigned char *>(OPENSSL_malloc(length + 1));
    if (data == nullptr) {
        KV_ENG_ERR(ALLOC_DATA, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    attribute.pValue = data;
    if (!kv_eng_p11_sess_get_attribute_value(session, object, &attribute, 1)) {
        // The buffer may already hold part of a secret value, so it is wiped and not just freed.
        OPENSSL_clear_free(data, length + 1);
        return 0;
    }
    // The second answer must fit what the first promised.
    if (attribute.ulValueLen > length) {
        OPENSSL_clear_free(data, length + 1);
        KV_ENG_ERR(ALLOC_DATA, XTENG_R_WRONG_DATA_FROM_TOKEN);
        return 0;
    }
    *out = p11_bytes{data, static_cast<size_t>(attribute.ulValueLen)};
    return 1;
}

int p11_read_number_attribute(kv_eng_p11_sess *session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                              CK_ULONG *value)
{
    CK_ULONG number = 0;
    CK_ATTRIBUTE attribute{type, &number, sizeof(number)};
    if (!kv_eng_p11_sess_get_attribute_value(session, object, &attribute, 1))
        return 0;
    // Only an answer of exactly one CK_ULONG is taken, since a shorter one would fill number only
    // in part. *value stays untouched on failure.
    if (attribute.ulValueLen != sizeof(number)) {
        KV_ENG_ERR(ALLOC_DATA, XTENG_R_WRONG_DATA_FROM_TOKEN);
        return 0;
    }
    *value = number;
    return 1;
}

// Overwrites the session without dropping an earlier one, so the object has to be new or released.
// Each call is paired with one p11_object_release.
void p11_object_init(p11_object *object, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    kv_eng_p11_sess_up_ref(session);
    object->session = session;
    object->handle = handle;
}

// Gives up the local reference and makes no destroy call; deleting the token's object is the job
// of p11_object_destroy.
void p11_object_release(p11_object *object)
{
    kv_eng_p11_sess_free(object->session);
    object->session = nullptr;
    object->handle = CK_INVALID_HANDLE;
}

// A detached or destroyed object still holds its session, so it does not count as empty.
bool p11_object_is_empty(const p11_object &object) { return object.session == nullptr; }

// Forgets the handle without a destroy call to the token. The session reference stays until
// p11_object_release.
int p11_object_detach(p11_object *object)
{
    return locked(object->session, [&] {
        object->handle = CK_INVALID_HANDLE;
        return 1;
    });
}

int p11_object_destroy(p11_object *object)
{
    return locked(object->session, [&] {
        // The handle is cleared only after the token has destroyed the object, so a refused
        // destroy leaves it usable. If just the unlock fails, the result is 0 with the handle
        // already cleared.
        if (!kv_eng_p11_sess_destroy_object(object->session, object->handle))
            return 0;
        object->handle = CK_INVALID_HANDLE;
        return 1;
    });
}

// Does its own locking instead of using locked, because a value already read has to be wiped when
// the unlock fails. *out is set only on success, and the caller should give it back with
// p11_bytes_clear_free.
int p11_secret_key_value(p11_secret_key *key, p11_bytes *out)
{
    p11_bytes value{};
    if (!kv_eng_p11_sess_lock(key->session))
        return 0;
    int ok = p11_read_attribute(key->session, key->handle, CKA_VALUE, &value);
    if (!kv_eng_p11_sess_unlock(key->session)) {
        p11_bytes_clear_free(&value);
        return 0;
    }
    if (ok)
        *out = value;
    return ok;
}

int p11_ecdsa_private_key_new(p11_ecdsa_private_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    *key = {};
    p11_object_init(key, session, handle);
    // Without a handle there is nothing to read: the key holds just its session, and its nids stay
    // zero.
    if (handle == CK_INVALID_HANDLE)
        return 1;
    if (!locked(session, [&] { return read_ecdsa_nids(key); })) {
        object_fail(key);
        return 0;
    }
    return 1;
}

// Both keys name the same token object, and the added reference lets each be released on its own.
// An earlier content of *key is overwritten, not released.
int p11_ecdsa_private_key_copy(p11_ecdsa_private_key *key, const p11_ecdsa_private_key &other)
{
    *key = other;
    kv_eng_p11_sess_up_ref(other.session);
    return 1;
}

// Three outcomes: the point was read (1, present true), the token has no such attribute or will
// not show it (1, present false, no errors left), or a real failure (0, errors kept). Only present
// tells the first two apart.
int p11_ecdsa_private_key_point(const p11_ecdsa_private_key &key, p11_bytes *point, bool *present)
{
    *present = false;
    ERR_set_mark();
    int read = locked(key.session, [&] { return p11_read_attribute(key.session, key.handle, CKA_EC_POINT, point); });
    unsigned long error = read ? 0 : ERR_peek_last_error();
    bool absent = !read && ERR_GET_LIB(error) == kv_eng_err_lib_code()
                  && (ERR_GET_REASON(error) == XTENG_R_PKCS11_ATTRIBUTE_TYPE_INVALID
                      || ERR_GET_REASON(error) == XTENG_R_PKCS11_ATTRIBUTE_SENSITIVE);
    // Both branches remove the mark set above, so the caller's marks stay balanced; only the first
    // drops the errors with it.
    if (absent)
        ERR_pop_to_mark();
    else
        ERR_clear_last_mark();
    *present = read != 0;
    return read || absent;
}

int p11_ecdsa_public_key_new(p11_ecdsa_public_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    *key = {};
    p11_object_init(key, session, handle);
    if (!locked(session, [&] {
            return read_ecdsa_nids(key) && p11_read_attribute(session, handle, CKA_EC_POINT, &key->point);
        })) {
        // The point may have been read before the unlock failed, so the full release is used; it
        // also copes with a point that was never filled.
        p11_ecdsa_public_key_release(key);
        return 0;
    }
    return 1;
}

void p11_ecdsa_public_key_release(p11_ecdsa_public_key *key)
{
    p11_bytes_free(&key->point);
    p11_object_release(key);
}

int p11_gost_private_key_new(p11_gost_private_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    *key = {};
    p11_object_init(key, session, handle);
    // The reset above matters to init_gost_algorithm_nid, which reports an unknown digest by
    // finding algorithm_nid still undefined.
    if (!locked(session, [&] { return init_gost_algorithm_nid(key) && init_paramset_nid(key); })) {
        object_fail(key);
        return 0;
    }
    return 1;
}

int p11_gost_public_key_new(p11_gost_public_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    *key = {};
    p11_object_init(key, session, handle);
    if (!locked(session, [&] {
            return init_gost_algorithm_nid(key) && init_paramset_nid(key)
                   && p11_read_attribute(session, handle, CKA_VALUE, &key->value);
        })) {
        // Frees a value that was read before a failing unlock, along with the session reference.
        p11_gost_public_key_release(key);
        return 0;
    }
    return 1;
}

void p11_gost_public_key_release(p11_gost_public_key *key)
{
    p11_bytes_free(&key->value);
    p11_object_release(key);
}

int p11_rsa_key_new(p11_rsa_key *key, kv_eng_p11_sess *session, CK_OBJECT_HANDLE handle)
{
    *key = {};
    p11_object_init(key, session, handle);
    key->algorithm_nid = NID_rsaEncryption;
    if (!locked(session, [&] {
            // The modulus is read only after the exponent succeeded, so testing the modulus alone
            // covers both.
            key->public_exponent = read_number(session, handle, CKA_PUBLIC_EXPONENT);
            key->modulus = key->public_exponent == nullptr ? nullptr : read_number(session, handle, CKA_MODULUS);
            return key->modulus != nullptr;
        })) {
        p11_rsa_key_release(key);
        return 0;
    }
    return 1;
}

// Also serves a half-built key, as BN_free accepts NULL.
void p11_rsa_key_release(p11_rsa_key *key)
{
    BN_free(key->public_exponent);
    BN_free(key->modulus);
    key->public_exponent = nullptr;
    key->modulus = nullptr;
    p11_object_release(key);
}

void p11_template_init(p11_template *templ) { *templ = {}; }

// The values may be secret, so their used bytes are wiped; the attribute array holds only types,
// pointers and lengths.
void p11_template_release(p11_template *templ)
{
    OPENSSL_clear_free(templ->values, templ->used);
    OPENSSL_free(templ->attributes);
    *templ = {};
}

// Appends a copy of the value, so the caller's bytes are free after the call. They must not lie
// inside the template's own block, which may move before they are copied.
int p11_template_add(p11_template *templ, CK_ATTRIBUTE_TYPE type, const void *bytes, size_t length)
{
    // Rounds the end up to a multiple of 8 so that the next value starts aligned: 3 bytes in an
    // empty template give 8, and 8 more give 16. An empty first value leaves 0, and 8 is requested
    // instead, because a realloc to size 0 would free the block and return NULL.
    const size_t used = (templ->used + length + 7) & ~static_cast<size_t>(7);
    auto *values = static_cast<unsigned char *>(OPENSSL_realloc(templ->values, used == 0 ? 8 : used));
    if (values == nullptr) {
        KV_ENG_ERR(FILL_P11_TEMPLATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // When the block has moved, earlier attributes are aimed at the same offsets in the new one; a
    // value at offset 8 stays at offset 8.
    if (values != templ->values)
        for (CK_ULONG i = 0; i < templ->count; ++i)
            templ->attributes[i].pValue = values + (static_cast<unsigned char *>(templ->attributes[i].pValue) - templ->values);
    // Stored before the attribute array grows, so if that fails the template still owns the
    // current block, and count and used describe the old content.
    templ->values = values;
    auto *attributes =
        static_cast<CK_ATTRIBUTE *>(OPENSSL_realloc(templ->attributes, sizeof(CK_ATTRIBUTE) * (templ->count + 1)));
    if (attributes == nullptr) {
        KV_ENG_ERR(FILL_P11_TEMPLATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    templ->attributes = attributes;
    unsigned char *value = templ->values + templ->used;
    if (length > 0)
        std::memcpy(value, bytes, length);
    templ->attributes[templ->count++] = {type, value, length};
    templ->used = used;
    return 1;
}

// The value is copied in, so passing the address of a parameter is enough.
int p11_template_add_number(p11_template *templ, CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    return p11_template_add(templ, type, &value, sizeof(value));
}

int p11_template_copy(p11_template *copy, const p11_template &source)
{
    *copy = {};
    if (source.count == 0)
        return 1;
    // Attributes that are all empty leave used at 0 with a count above 0; 8 bytes are then
    // allocated, because OPENSSL_malloc(0) gives NULL.
    copy->values = static_cast<unsigned char *>(OPENSSL_malloc(source.used == 0 ? 8 : source.used));
    copy->attributes = static_cast<CK_ATTRIBUTE *>(OPENSSL_malloc(sizeof(CK_ATTRIBUTE) * source.count));
    if (copy->values == nullptr || copy->attributes == nullptr) {
        // Works with either allocation missing: used is still 0 and both frees accept NULL.
        p11_template_release(copy);
        KV_ENG_ERR(FILL_P11_TEMPLATE, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    if (source.used > 0)
        std::memcpy(copy->values, source.values, source.used);
    copy->used = source.used;
    copy->count = source.count;
    for (CK_ULONG i = 0; i < source.count; ++i) {
        // Type and length are taken over, then pValue is moved from the source's block to the same
        // offset in the copy's. Without that the copy would point into memory that the source
        // frees.
        copy->attributes[i] = source.attributes[i];
        copy->attributes[i].pValue =
            copy->values + (static_cast<unsigned char *>(source.attributes[i].pValue) - source.values);
    }
    return 1;
}
