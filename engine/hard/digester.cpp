/*
 * Gathers the hashed data in memory and sends it to the tokens when the digest is finished.
 * kv_eng_md_add1_p11_session puts a token digester into the EVP_MD_CTX with the first session and
 * adds one dealer for each later session. Updates then append to the buffer, and final runs the
 * whole buffer through each dealer in turn. Duplicating the digester clones the buffer and opens
 * new dealers on the same sessions. At least one session has to be added before final, and data
 * given to a software digester before that is not carried over.
 */
#include "hard/hard_digester.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "cow_buffer.h"
#include "digest.h"
#include "object.h"
#include "p11/dealer.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/hard/digester";

namespace {

// Size of the stack buffer that takes a token's digest; final refuses a longer output length
// before a token is asked.
constexpr size_t kDigestMax = 64;

// dealers is a growing array owned by this struct: count entries are live out of capacity
// allocated. nid is handed to the token with the data.
struct hard_digester {
    kv_eng_cow_buffer buffer;
    gost_dealer *dealers;
    size_t capacity;
    size_t count;
    int nid;
};

hard_digester *data_of(kv_eng_digester *d) { return static_cast<hard_digester *>(d->data); }

// Declared ahead because hard_dup needs the table, while the function that fills the table names
// hard_dup.
const kv_eng_digester_ops *hard_ops();

// Needs non-null data. Clearing d->data at the end marks the digester as empty, which is how
// kv_eng_md_add1_p11_session tells that a new one has to be made.
void hard_release(kv_eng_digester *d)
{
    hard_digester *data = data_of(d);
    for (size_t i = 0; i < data->count; ++i)
        p11_dealer_release(&data->dealers[i]);
    OPENSSL_free(data->dealers);
    data->buffer.ops->release(data->buffer);
    OPENSSL_free(data);
    d->data = nullptr;
}

hard_digester *new_data(int nid)
{
    auto *data = static_cast<hard_digester *>(OPENSSL_zalloc(sizeof(hard_digester)));
    if (data == nullptr)
        return nullptr;
    data->nid = nid;
    data->buffer = kv_eng_cow_buffer_new();
    if (data->buffer.data == nullptr) {
        OPENSSL_free(data);
        return nullptr;
    }
    return data;
}

// Takes over the dealer even on failure, when it is released here, so callers have nothing to
// clean up for it. Capacity goes 0, 1, 2, 4: a third session finds count 2 at capacity 2 and grows
// the array to 4.
int append_dealer(hard_digester *data, gost_dealer dealer)
{
    if (data->count == data->capacity) {
        size_t capacity = data->capacity == 0 ? 1 : 2 * data->capacity;
        // The result goes to a separate pointer because a failed OPENSSL_realloc leaves the old
        // array valid and still owned by data.
        auto *grown = static_cast<gost_dealer *>(OPENSSL_realloc(data->dealers, capacity * sizeof(gost_dealer)));
        if (grown == nullptr) {
            p11_dealer_release(&dealer);
            KV_ENG_ERR(KV_ENG_HARD_DIGESTER_ADD1_P11_SESS, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        data->dealers = grown;
        data->capacity = capacity;
    }
    data->dealers[data->count++] = dealer;
    return 1;
}

int kv_eng_hard_digester_add1_p11_sess(kv_eng_digester *d, void *session)
{
    return append_dealer(data_of(d), p11_dealer_new<gost_dealer>(static_cast<kv_eng_p11_sess *>(session)));
}

// Failure is reported as null data beside a valid table.
kv_eng_digester hard_dup(kv_eng_digester *d)
{
    hard_digester *source = data_of(d);
    auto *copy = static_cast<hard_digester *>(OPENSSL_zalloc(sizeof(hard_digester)));
    if (copy == nullptr)
        return {hard_ops(), nullptr};
    copy->nid = source->nid;
    copy->buffer = source->buffer.ops->clone(source->buffer);
    kv_eng_digester result{hard_ops(), copy};
    if (copy->buffer.data == nullptr) {
        OPENSSL_free(copy);
        return {hard_ops(), nullptr};
    }
    for (size_t i = 0; i < source->count; ++i)
        if (!append_dealer(copy, p11_dealer_new<gost_dealer>(source->dealers[i].session))) {
            // copy->count covers just the dealers appended so far, so the ordinary release frees a
            // half-built copy correctly.
            hard_release(&result);
            return {hard_ops(), nullptr};
        }
    return result;
}

int hard_update(kv_eng_digester *d, const void *bytes, size_t length)
{
    hard_digester *data = data_of(d);
    return data->buffer.ops->append(data->buffer, bytes, length);
}

// Reads the buffer without emptying it. The first token's digest goes to out and the later ones
// are compared with it, so one that differs wipes out and fails the call.
int kv_eng_hard_digester_final(kv_eng_digester *d, unsigned char *out, size_t length)
{
    hard_digester *data = data_of(d);
    // Nothing to compute on: success here would hand back a digest that was never written.
    if (data->count == 0) {
        KV_ENG_ERR(KV_ENG_HARD_DIGESTER_FINAL, XTENG_R_SESSION_NOT_SET);
        return 0;
    }
    if (length > kDigestMax) {
        KV_ENG_ERR(KV_ENG_HARD_DIGESTER_FINAL, XTENG_R_BUFFER_TOO_SMALL);
        return 0;
    }
    const unsigned char *bytes = data->buffer.ops->data(data->buffer);
    const size_t size = data->buffer.ops->size(data->buffer);
    // Stands in for the data of an empty message, so that the token call gets a valid pointer
    // along with the size.
    static const unsigned char nothing = 0;
    for (size_t i = 0; i < data->count; ++i) {
        unsigned char digest[kDigestMax];
        size_t digest_length = sizeof(digest);
        if (!gost_dealer_digest(data->dealers[i], data->nid, bytes == nullptr ? &nothing : bytes, size, digest,
                                &digest_length))
            return 0;
        // Anything but the whole digest would leave bytes of out unwritten.
        if (digest_length != length) {
            KV_ENG_ERR(KV_ENG_HARD_DIGESTER_FINAL, XTENG_R_WRONG_DATA_FROM_TOKEN);
            return 0;
        }
        if (i == 0) {
            std::memcpy(out, digest, length);
        } else if (std::memcmp(out, digest, length) != 0) {
            OPENSSL_cleanse(out, length);
            KV_ENG_ERR(KV_ENG_HARD_DIGESTER_FINAL, XTENG_R_WRONG_DATA_FROM_TOKEN);
            return 0;
        }
    }
    return 1;
}

void fill_hard(kv_eng_digester_ops *ops)
{
    kv_eng_digester_fill_base(ops);
    ops->release = hard_release;
    ops->dup = hard_dup;
    ops->update = hard_update;
    ops->final = kv_eng_hard_digester_final;
    ops->add1_p11_sess = kv_eng_hard_digester_add1_p11_sess;
}

kv_eng_lazy_ops<kv_eng_digester_ops> hard_table;

const kv_eng_digester_ops *hard_ops() { return kv_eng_lazy_ops_get(hard_table, fill_hard); }

}  // namespace

kv_eng_digester kv_eng_hard_digester_new(int nid)
{
    const kv_eng_digester_ops *ops = hard_ops();
    if (ops == nullptr)
        return {nullptr, nullptr};
    hard_digester *data = new_data(nid);
    if (data == nullptr)
        KV_ENG_ERR(KV_ENG_MD_ADD1_P11_SESSION, ERR_R_MALLOC_FAILURE);
    return {ops, data};
}

int kv_eng_md_add1_p11_session(EVP_MD_CTX *ctx, kv_eng_p11_sess *session)
{
    kv_eng_digester *d = kv_eng_hash_digester_of(ctx);
    if (d == nullptr || session == nullptr) {
        KV_ENG_ERR(KV_ENG_MD_ADD1_P11_SESSION, XTENG_R_WRONG_CONTEXT);
        return 0;
    }
    // A software digester's data so far is dropped: the token digest covers what follows.
    if (d->data != nullptr && d->ops->add1_p11_sess == nullptr) {
        d->ops->release(d);
        *d = kv_eng_digester_none();
    }
    // True both for a context with no digester data and after the release above. A token digester
    // already in place skips both steps and keeps what it has gathered.
    if (d->data == nullptr) {
        kv_eng_digester made = kv_eng_hard_digester_new(EVP_MD_CTX_type(ctx));
        if (made.data == nullptr)
            return 0;
        *d = made;
    }
    return d->ops->add1_p11_sess(d, session);
}
