/*
 * Control of the bending PKCS#11 module: it forwards every call to the Kestova variant of the test
 * token module (whose own control API sets up tokens, as the module state is shared) and bends the
 * one kind of answer chosen here. Found with dlsym("pbm_bend") on a handle of the bending module.
 */
#ifndef P11_BENDING_H
#define P11_BENDING_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pbm_answer {
    PBM_NONE,                    /* every answer as the test token gives it */
    PBM_SLOT_LIST_GROWS,         /* C_GetSlotList with a buffer: CKR_BUFFER_TOO_SMALL, one more each time */
    PBM_SLOT_LIST_STAYS_SHORT,   /* C_GetSlotList with a buffer: CKR_BUFFER_TOO_SMALL at the count given, the
                                    first `value` times (far past a caller's bound, so no loop runs for ever) */
    PBM_SLOT_COUNT,              /* C_GetSlotList without a buffer: the count is `value` */
    PBM_SLOT_LIST_OVERFILLS,     /* C_GetSlotList with a buffer: the count is `value` more than the room */
    PBM_ATTRIBUTE_LENGTH,        /* C_GetAttributeValue, length query: every length `value` more */
    PBM_ATTRIBUTE_WRITTEN,       /* C_GetAttributeValue with buffers: every length `value` more */
    PBM_SESSION_HANDLE_ZERO,     /* C_OpenSession: CKR_OK with handle 0 (the real session is closed) */
    PBM_FOUND_HANDLE_ZERO,       /* C_FindObjects: every handle found is 0 */
    PBM_FOUND_COUNT,             /* C_FindObjects: the count is `value` more than the room */
    PBM_FOUND_ENDLESS,           /* C_FindObjects: one object, every time, without end */
    PBM_CREATED_HANDLE_ZERO,     /* C_CreateObject: the new object's handle is 0 */
    PBM_SIGNATURE_CUT            /* C_Sign with a buffer: the length is `value` less (0 when it is more) */
} pbm_answer;

typedef void (*pbm_bend_fn)(pbm_answer answer, unsigned long value);
/* How many calls of a standard function the bending module saw since the last pbm_bend. */
typedef unsigned long (*pbm_calls_fn)(const char *function);

#ifdef __cplusplus
}
#endif

#endif /* P11_BENDING_H */
