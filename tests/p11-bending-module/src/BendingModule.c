/* The bending PKCS#11 module (see p11_bending.h): the test token's function list with the entries
 * whose answers can be bent replaced by wrappers that call the test token and then change what it
 * said. */
#include "p11bending/p11_bending.h"

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#define PBM_EXPORT __attribute__((visibility("default")))

/* Guards the loading of target, and answer, value and counts throughout. The wrappers read target
   without it: they are reached through bent, which is handed out after target is set. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static CK_FUNCTION_LIST *target;
static CK_FUNCTION_LIST bent;
static pbm_answer answer = PBM_NONE;
static unsigned long value;

/* Indexes both counted_names and counts, so a new entry needs its name at the same place in the
   table; COUNTED stays last as their size. */
enum { SLOT_LIST, ATTRIBUTE_VALUE, OPEN_SESSION, CLOSE_SESSION, FIND_OBJECTS, CREATE_OBJECT, SIGN, COUNTED };
static const char *const counted_names[COUNTED] = {"C_GetSlotList", "C_GetAttributeValue", "C_OpenSession",
                                                   "C_CloseSession", "C_FindObjects", "C_CreateObject",
                                                   "C_Sign"};
static unsigned long counts[COUNTED];

/* The answer to bend now, with the call counted. */
static pbm_answer bending(int function, unsigned long *bend_value)
{
    /* Counting the call and copying the bend are one locked step; the lock is free again before
       the wrapper calls the test token. */
    pthread_mutex_lock(&lock);
    ++counts[function];
    pbm_answer now = answer;
    *bend_value = value;
    pthread_mutex_unlock(&lock);
    return now;
}

/* Whether a bend of `value` answers has one left, which it takes. */
static int take_bent_answer(void)
{
    pthread_mutex_lock(&lock);
    /* Works on the shared value, not a wrapper's copy: after a bend with 3, three calls find one
       left and the fourth does not. */
    const int left = value > 0;
    if (left)
        --value;
    pthread_mutex_unlock(&lock);
    return left;
}

PBM_EXPORT void pbm_bend(pbm_answer new_answer, unsigned long new_value)
{
    pthread_mutex_lock(&lock);
    answer = new_answer;
    value = new_value;
    /* Counts start again with each bend, even PBM_NONE, so a test reads them before the next one. */
    memset(counts, 0, sizeof counts);
    pthread_mutex_unlock(&lock);
}

PBM_EXPORT unsigned long pbm_calls(const char *function)
{
    unsigned long result = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < COUNTED; ++i)
        if (strcmp(counted_names[i], function) == 0)
            result = counts[i];
    pthread_mutex_unlock(&lock);
    return result;
}

static CK_RV get_slot_list(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count)
{
    unsigned long by;
    const pbm_answer now = bending(SLOT_LIST, &by);
    const CK_ULONG room = *count;
    /* The test token is not asked, and no retry succeeds: room 2 is answered with 3, room 3 with
       4, and so on. */
    if (now == PBM_SLOT_LIST_GROWS && slots != NULL) {
        *count = room + 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    /* The buffer test comes before take_bent_answer, so a count query uses up none of the short
       answers. */
    if (now == PBM_SLOT_LIST_STAYS_SHORT && slots != NULL && take_bent_answer())
        return CKR_BUFFER_TOO_SMALL;
    CK_RV rv = target->C_GetSlotList(present, slots, count);
    if (rv != CKR_OK)
        return rv;
    if (now == PBM_SLOT_COUNT && slots == NULL)
        *count = by;
    /* The room was saved before the test token overwrote the count. Only the number changes: room
       for 2 and a value of 3 give 5, with no slot ids added. */
    if (now == PBM_SLOT_LIST_OVERFILLS && slots != NULL)
        *count = room + by;
    return rv;
}

static int is_length_query(CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    /* One attribute with a buffer makes the whole call a read; an empty template counts as a
       query. */
    for (CK_ULONG i = 0; i < count; ++i)
        if (attributes[i].pValue != NULL)
            return 0;
    return 1;
}

static CK_RV get_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                 CK_ULONG count)
{
    unsigned long by;
    const pbm_answer now = bending(ATTRIBUTE_VALUE, &by);
    const int query = is_length_query(attributes, count);
    CK_RV rv = target->C_GetAttributeValue(session, object, attributes, count);
    /* The return value is not checked, as PKCS#11 fills in lengths with some errors too. An
       unavailable length is all ones and is left alone, since adding 1 would wrap it to 0. */
    if ((now == PBM_ATTRIBUTE_LENGTH && query) || (now == PBM_ATTRIBUTE_WRITTEN && !query)) {
        for (CK_ULONG i = 0; i < count; ++i)
            if (attributes[i].ulValueLen != CK_UNAVAILABLE_INFORMATION)
                attributes[i].ulValueLen += by;
    }
    return rv;
}

static CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                          CK_SESSION_HANDLE_PTR session)
{
    unsigned long by;
    const pbm_answer now = bending(OPEN_SESSION, &by);
    CK_RV rv = target->C_OpenSession(slot, flags, application, notify, session);
    if (rv == CKR_OK && now == PBM_SESSION_HANDLE_ZERO) {
        /* Closed straight through the test token, so it is not counted as a C_CloseSession of the
           caller's; the caller never learns this handle and could not close it. */
        target->C_CloseSession(*session);
        *session = CK_INVALID_HANDLE;
    }
    return rv;
}

static CK_RV close_session(CK_SESSION_HANDLE session)
{
    unsigned long by;
    bending(CLOSE_SESSION, &by);
    return target->C_CloseSession(session);
}

static CK_RV find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count)
{
    unsigned long by;
    const pbm_answer now = bending(FIND_OBJECTS, &by);
    if (now == PBM_FOUND_ENDLESS) {
        /* The answer needs room for one handle, which is made up here without a search. */
        if (max == 0)
            return CKR_ARGUMENTS_BAD;
        objects[0] = 1;
        *count = 1;
        return CKR_OK;
    }
    CK_RV rv = target->C_FindObjects(session, objects, max, count);
    if (rv != CKR_OK)
        return rv;
    if (now == PBM_FOUND_HANDLE_ZERO)
        for (CK_ULONG i = 0; i < *count && i < max; ++i)
            objects[i] = CK_INVALID_HANDLE;
    /* The handles stay as found: room for 16 and a value of 1 give a count of 17. */
    if (now == PBM_FOUND_COUNT)
        *count = max + by;
    return rv;
}

static CK_RV create_object(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                           CK_OBJECT_HANDLE_PTR object)
{
    unsigned long by;
    const pbm_answer now = bending(CREATE_OBJECT, &by);
    CK_RV rv = target->C_CreateObject(session, attributes, count, object);
    /* The object stays in the token; only its handle is withheld. */
    if (rv == CKR_OK && now == PBM_CREATED_HANDLE_ZERO)
        *object = CK_INVALID_HANDLE;
    return rv;
}

static CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
                  CK_ULONG_PTR signature_length)
{
    unsigned long by;
    const pbm_answer now = bending(SIGN, &by);
    CK_RV rv = target->C_Sign(session, data, length, signature, signature_length);
    /* The cut is capped so that the unsigned length cannot wrap: 64 less 10 is 54, 64 less 100 is
       0. */
    if (rv == CKR_OK && now == PBM_SIGNATURE_CUT && signature != NULL)
        *signature_length -= by < *signature_length ? by : *signature_length;
    return rv;
}

PBM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    pthread_mutex_lock(&lock);
    /* Loaded once; after a failure target is NULL again, so the next call tries anew. */
    if (target == NULL) {
        void *library = dlopen(PBM_TARGET, RTLD_NOW | RTLD_LOCAL);
        CK_C_GetFunctionList get = library == NULL ? NULL : (CK_C_GetFunctionList)dlsym(library, "C_GetFunctionList");
        if (get == NULL || get(&target) != CKR_OK || target == NULL) {
            target = NULL;
            pthread_mutex_unlock(&lock);
            return CKR_GENERAL_ERROR;
        }
        /* A copy, so the test token's own table stays as it is; entries not replaced below lead
           straight to the test token, uncounted. */
        bent = *target;
        bent.C_GetSlotList = get_slot_list;
        bent.C_GetAttributeValue = get_attribute_value;
        bent.C_OpenSession = open_session;
        bent.C_CloseSession = close_session;
        bent.C_FindObjects = find_objects;
        bent.C_CreateObject = create_object;
        bent.C_Sign = sign;
    }
    pthread_mutex_unlock(&lock);
    *list = &bent;
    return CKR_OK;
}
