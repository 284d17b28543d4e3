// The token digester: gathers the data in memory and digests it on every token session added to
// it when finished; the tokens must agree.
#pragma once

#include "digester.h"

// A token digester for the digest NID with no session yet, or one with null data.
kv_eng_digester kv_eng_hard_digester_new(int nid);
