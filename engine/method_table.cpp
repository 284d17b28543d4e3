/*
 * Unregisters the names of a NID from OpenSSL's name table, removing equal short and long names
 * once so a second removal cannot fail.
 */
#include "method_table.h"

#include <cstring>

#include <openssl/objects.h>

namespace kv_eng {

int remove_object_names(int nid, int type)
{
    const char *sn = OBJ_nid2sn(nid), *ln = OBJ_nid2ln(nid);
    int ok = 1;
    if (sn != nullptr)
        ok &= OBJ_NAME_remove(sn, type);
    if (ln != nullptr && (sn == nullptr || std::strcmp(sn, ln) != 0))
        ok &= OBJ_NAME_remove(ln, type);
    return ok;
}

}  // namespace kv_eng
