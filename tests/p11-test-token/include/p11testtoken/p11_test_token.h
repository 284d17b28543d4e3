/*
 * Control interface of the project's PKCS#11 test token module.
 *
 * Every variant of the module exports one function, "ptt_get_control_api", found with dlsym on the
 * handle that loaded the module; it returns the table below, which acts on that module's state.
 * Plain C, so that any test can include it.
 *
 * Tokens, single objects and token reads are JSON texts (format in tests/README). Functions that
 * return int give 0 on success and -1 on failure; ptt_last_error then describes the failure.
 * Slots and tokens survive C_Finalize, as hardware would; sessions and log-ins do not.
 */
#ifndef P11_TEST_TOKEN_H
#define P11_TEST_TOKEN_H

#ifdef __cplusplus
extern "C" {
#endif

#define PTT_CALL_MAX_ATTRIBUTES 32
#define PTT_CALL_MAX_ARGS 12
#define PTT_CALL_NO_MECHANISM (~0UL)

/* The vendor-defined GOST values the module offers besides PKCS#11's own CKK_GOSTR3410,
   CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3410_WITH_GOSTR3411, CKM_GOSTR3410_DERIVE
   and CKM_GOSTR3411. */
#define PTT_CKK_GOSTR3410_512 0xD4321003UL                      /* GOST R 34.10-2012, 512-bit keys */
#define PTT_CKK_KEG 0xD4321007UL                                /* key type of a KEG result */
#define PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN 0xD4321005UL
#define PTT_CKM_GOSTR3410_512 0xD4321006UL                      /* signature of a given digest */
#define PTT_CKM_GOSTR3410_2012_DERIVE 0xD4321007UL              /* VKO of RFC 7836, Streebog-256 */
#define PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256 0xD4321008UL    /* Streebog-256, then signature */
#define PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512 0xD4321009UL    /* Streebog-512, then signature */
#define PTT_CKM_GOSTR3411_12_256 0xD4321012UL
#define PTT_CKM_GOSTR3411_12_512 0xD4321013UL
#define PTT_CKM_GOSTR3410_KEG 0xD4321039UL                      /* KEG of RFC 9189 */

/* One entry of the call log, written when a call into a function list returns. */
typedef struct ptt_call {
    char function[48];                /* "C_Login", or a vendor entry's name such as "jcGetPinInfo" */
    unsigned long rv;                 /* the value returned */
    int injected;                     /* nonzero when rv came from ptt_fail_call */
    unsigned long slot;               /* slot id argument, else 0 */
    unsigned long session;            /* session handle argument, else 0 */
    unsigned long flags;              /* C_OpenSession, C_WaitForSlotEvent flags; C_GetSlotList tokenPresent */
    unsigned long user_type;          /* C_Login user type, jcGetPinInfo user type */
    unsigned long mechanism;          /* mechanism type, else PTT_CALL_NO_MECHANISM */
    unsigned long pin_length;         /* C_Login, C_InitPIN: the PIN's length; C_SetPIN: the new PIN's */
    unsigned long old_pin_length;     /* C_SetPIN: the old PIN's length */
    unsigned long object;             /* object handle argument or result */
    unsigned long max_objects;        /* C_FindObjects: the caller's maximum */
    unsigned long object_count;       /* C_FindObjects: handles returned */
    unsigned long attribute_count;    /* template of C_CreateObject, C_FindObjectsInit, C_GetAttributeValue, */
    unsigned long attribute_types[PTT_CALL_MAX_ATTRIBUTES]; /* C_SetAttributeValue, public key of C_GenerateKeyPair */
    unsigned long private_attribute_count; /* private key template of C_GenerateKeyPair */
    unsigned long private_attribute_types[PTT_CALL_MAX_ATTRIBUTES];
    unsigned long arg_count;          /* vendor entries: their raw arguments in order */
    unsigned long args[PTT_CALL_MAX_ARGS];
} ptt_call;

typedef struct ptt_control_api {
    /* Removes every token, clears faults and the call log, and sets two empty slots. */
    int (*reset)(void);
    /* Slots 0 .. count-1 exist; tokens in slots beyond are removed. */
    int (*set_slot_count)(unsigned long count);
    /* Inserts the token described by token_json into an empty slot; a slot event follows. */
    int (*insert_token)(unsigned long slot, const char* token_json);
    /* Removes the token of a slot; its sessions end and a slot event follows. */
    int (*remove_token)(unsigned long slot);
    /* The token's current state as JSON (counters, PIN hashes, objects), two passes as in PKCS#11:
       with buffer NULL *length receives the size including the terminating NUL. */
    int (*get_token)(unsigned long slot, char* buffer, unsigned long* length);
    /* Adds one token object (JSON attribute object) to the token of a slot. */
    int (*add_object)(unsigned long slot, const char* object_json, unsigned long* handle);
    /* The nth call of function from now on (1 = the next) returns rv without doing anything;
       nth 0 makes every call return rv until the faults are cleared. */
    int (*fail_call)(const char* function, unsigned long nth, unsigned long rv);
    void (*clear_faults)(void);
    /* Call log: entries from the oldest kept to the newest. */
    unsigned long (*call_count)(void);
    int (*get_call)(unsigned long index, ptt_call* call);
    unsigned long (*count_calls)(const char* function);
    void (*clear_call_log)(void);
    /* Text of the last failure of a control function on this thread. */
    const char* (*last_error)(void);
} ptt_control_api;

typedef const ptt_control_api* (*ptt_get_control_api_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* P11_TEST_TOKEN_H */
