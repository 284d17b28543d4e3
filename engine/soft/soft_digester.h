// Software digester over the crypt library's digest context.
#pragma once

#include "digester.h"

// A started digester for the digest NID, or one with null data (error recorded).
kv_eng_digester soft_digester_constructor(int nid);
