// Software GOST R 34.10-2001/2012 keys: an EC_KEY with the engine's EC key method whose key
// interface wraps a crypt library key object held in memory.
#pragma once

#include <openssl/ec.h>

#include "key.h"

const kv_eng_soft_gost_key_ops *kv_eng_soft_gost_key_ops_get();

kv_eng_key kv_eng_soft_gost_key_new(EC_KEY *ec_key, int algorithm_nid, int paramset_nid);
// A new EC_KEY with its group and a bound software interface, no key material yet; or null.
EC_KEY *kv_eng_new_soft_ec_key(int algorithm_nid, int paramset_nid);
// The software interface bound to ec_key, or null ops when it carries another kind of key.
const kv_eng_soft_gost_key_ops *kv_eng_soft_gost_ops_of(const kv_eng_key &key);
