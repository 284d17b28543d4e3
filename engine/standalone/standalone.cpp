#include "standalone/standalone.h"

// The token-backed parts bring control commands, URI key loading and the random method;
// until then the dynamic engine offers none of them.
int kv_eng_standalone_bind(ENGINE *) { return 1; }
int kv_eng_standalone_destroy() { return 1; }
int kv_eng_rand_prepare() { return 1; }
int kv_eng_rand_teardown() { return 1; }
