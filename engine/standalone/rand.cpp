#include "standalone/rand.h"

#include <openssl/rand.h>

#include "mtx.h"
#include "p11/dealer.h"
#include "standalone/standalone.h"
#include "xteng_err.h"

static const char *const kv_eng_err_file = "engine/standalone/rand";

namespace {

kv_eng_mtx rand_lock = kv_eng_mtx_empty();
gost_dealer dealer{};

int rand_bytes(unsigned char *buffer, int count)
{
    if (count < 0 || !rand_lock.ops->lock(rand_lock))
        return 0;
    int ok = 0;
    if (dealer.session == nullptr)
        KV_ENG_ERR(RAND_BYTES, XTENG_R_SESSION_NOT_SET);
    else
        ok = gost_dealer_random(dealer, buffer, static_cast<size_t>(count));
    return rand_lock.ops->unlock(rand_lock) && ok;
}

RAND_METHOD token_rand = {nullptr, rand_bytes, nullptr, nullptr, nullptr, nullptr};

}  // namespace

int kv_eng_rand_prepare()
{
    rand_lock = kv_eng_mtx_init();
    dealer = {};
    return rand_lock.data != nullptr;
}

int kv_eng_rand_teardown()
{
    if (dealer.session != nullptr)
        p11_dealer_release(&dealer);
    rand_lock.ops->release(rand_lock);
    rand_lock = kv_eng_mtx_empty();
    return 1;
}

// OpenSSL settles its random method at the first random bytes of the process (a module draws
// some while it is loaded), so a method merely offered by the engine would never be asked: the
// engine is made OpenSSL's random source itself, and gives that place up again.
int kv_eng_rand_install(ENGINE *e, int install)
{
    if (!install) {
        if (RAND_get_rand_method() == &token_rand && !RAND_set_rand_engine(nullptr))
            return 0;
        return ENGINE_set_RAND(e, nullptr);
    }
    if (!ENGINE_set_RAND(e, &token_rand))
        return 0;
    if (RAND_set_rand_engine(e))
        return 1;
    ENGINE_set_RAND(e, nullptr);
    KV_ENG_ERR(HANDLE_CTRL, XTENG_R_RNG_ERROR);
    return 0;
}

int kv_eng_rand_set_session(kv_eng_p11_sess *session)
{
    if (rand_lock.data == nullptr || !rand_lock.ops->lock(rand_lock))
        return 0;
    gost_dealer previous = dealer;
    dealer = p11_dealer_new<gost_dealer>(session);
    kv_eng_p11_sess_free(session);
    if (previous.session != nullptr)
        p11_dealer_release(&previous);
    return rand_lock.ops->unlock(rand_lock);
}

void kv_eng_rand_drop_session()
{
    if (rand_lock.data == nullptr || !rand_lock.ops->lock(rand_lock))
        return;
    if (dealer.session != nullptr)
        p11_dealer_release(&dealer);
    rand_lock.ops->unlock(rand_lock);
}
