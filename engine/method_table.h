// Helpers shared by the engine's cipher and digest tables.
#pragma once

namespace kv_eng {

// The method registered for nid in a table parallel to nids, or null.
template <typename Method>
const Method *find_method(Method *const *methods, const int *nids, int count, int nid)
{
    for (int i = 0; i < count; ++i)
        if (nids[i] == nid)
            return methods[i];
    return nullptr;
}

// Removes the short and long names of nid from OpenSSL's name table of the given type.
int remove_object_names(int nid, int type);

}  // namespace kv_eng
