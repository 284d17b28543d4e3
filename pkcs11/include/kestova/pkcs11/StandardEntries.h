#pragma once

// The entries of CK_FUNCTION_LIST (PKCS#11 2.40) that FunctionList wraps one for one, in table
// order, without C_GetFunctionList and C_GetSlotList (which takes a bool; see FunctionList.h).
// X(name, (parameters), (arguments)); the parameter types follow the standard's prototypes.
#define KESTOVA_PKCS11_STANDARD_ENTRIES(X)                                                                     \
    X(C_Initialize, (CK_VOID_PTR initArgs), (initArgs))                                                        \
    X(C_Finalize, (CK_VOID_PTR reserved), (reserved))                                                          \
    X(C_GetInfo, (CK_INFO_PTR info), (info))                                                                   \
    X(C_GetSlotInfo, (CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info), (slotId, info))                               \
    X(C_GetTokenInfo, (CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info), (slotId, info))                             \
    X(C_GetMechanismList, (CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count),                 \
      (slotId, list, count))                                                                                   \
    X(C_GetMechanismInfo, (CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info),             \
      (slotId, type, info))                                                                                    \
    X(C_InitToken, (CK_SLOT_ID slotId, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label),           \
      (slotId, pin, pinLen, label))                                                                            \
    X(C_InitPIN, (CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen), (session, pin, pinLen))    \
    X(C_SetPIN,                                                                                                \
      (CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,             \
       CK_ULONG newLen),                                                                                       \
      (session, oldPin, oldLen, newPin, newLen))                                                               \
    X(C_OpenSession,                                                                                           \
      (CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,                           \
       CK_SESSION_HANDLE_PTR session),                                                                         \
      (slotId, flags, application, notify, session))                                                           \
    X(C_CloseSession, (CK_SESSION_HANDLE session), (session))                                                  \
    X(C_CloseAllSessions, (CK_SLOT_ID slotId), (slotId))                                                       \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info), (session, info))                \
    X(C_GetOperationState, (CK_SESSION_HANDLE session, CK_BYTE_PTR state, CK_ULONG_PTR stateLen),              \
      (session, state, stateLen))                                                                              \
    X(C_SetOperationState,                                                                                     \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR state, CK_ULONG stateLen, CK_OBJECT_HANDLE encryptionKey,        \
       CK_OBJECT_HANDLE authenticationKey),                                                                    \
      (session, state, stateLen, encryptionKey, authenticationKey))                                            \
    X(C_Login, (CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen),       \
      (session, userType, pin, pinLen))                                                                        \
    X(C_Logout, (CK_SESSION_HANDLE session), (session))                                                        \
    X(C_CreateObject,                                                                                          \
      (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object),        \
      (session, templ, count, object))                                                                         \
    X(C_CopyObject,                                                                                            \
      (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count,             \
       CK_OBJECT_HANDLE_PTR newObject),                                                                        \
      (session, object, templ, count, newObject))                                                              \
    X(C_DestroyObject, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object), (session, object))                \
    X(C_GetObjectSize, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size),                \
      (session, object, size))                                                                                 \
    X(C_GetAttributeValue,                                                                                     \
      (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count),            \
      (session, object, templ, count))                                                                         \
    X(C_SetAttributeValue,                                                                                     \
      (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count),            \
      (session, object, templ, count))                                                                         \
    X(C_FindObjectsInit, (CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count),                  \
      (session, templ, count))                                                                                 \
    X(C_FindObjects,                                                                                           \
      (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount, CK_ULONG_PTR count),        \
      (session, objects, maxCount, count))                                                                     \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE session), (session))                                              \
    X(C_EncryptInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),            \
      (session, mechanism, key))                                                                               \
    X(C_Encrypt,                                                                                               \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR encrypted,                   \
       CK_ULONG_PTR encryptedLen),                                                                             \
      (session, data, dataLen, encrypted, encryptedLen))                                                       \
    X(C_EncryptUpdate,                                                                                         \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen, CK_BYTE_PTR encrypted,                   \
       CK_ULONG_PTR encryptedLen),                                                                             \
      (session, part, partLen, encrypted, encryptedLen))                                                       \
    X(C_EncryptFinal, (CK_SESSION_HANDLE session, CK_BYTE_PTR lastPart, CK_ULONG_PTR lastPartLen),             \
      (session, lastPart, lastPartLen))                                                                        \
    X(C_DecryptInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),            \
      (session, mechanism, key))                                                                               \
    X(C_Decrypt,                                                                                               \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG encryptedLen, CK_BYTE_PTR data,              \
       CK_ULONG_PTR dataLen),                                                                                  \
      (session, encrypted, encryptedLen, data, dataLen))                                                       \
    X(C_DecryptUpdate,                                                                                         \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG encryptedLen, CK_BYTE_PTR part,              \
       CK_ULONG_PTR partLen),                                                                                  \
      (session, encrypted, encryptedLen, part, partLen))                                                       \
    X(C_DecryptFinal, (CK_SESSION_HANDLE session, CK_BYTE_PTR lastPart, CK_ULONG_PTR lastPartLen),             \
      (session, lastPart, lastPartLen))                                                                        \
    X(C_DigestInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism), (session, mechanism))             \
    X(C_Digest,                                                                                                \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR digest,                      \
       CK_ULONG_PTR digestLen),                                                                                \
      (session, data, dataLen, digest, digestLen))                                                             \
    X(C_DigestUpdate, (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen),                         \
      (session, part, partLen))                                                                                \
    X(C_DigestKey, (CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key), (session, key))                          \
    X(C_DigestFinal, (CK_SESSION_HANDLE session, CK_BYTE_PTR digest, CK_ULONG_PTR digestLen),                  \
      (session, digest, digestLen))                                                                            \
    X(C_SignInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),               \
      (session, mechanism, key))                                                                               \
    X(C_Sign,                                                                                                  \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,                   \
       CK_ULONG_PTR signatureLen),                                                                             \
      (session, data, dataLen, signature, signatureLen))                                                       \
    X(C_SignUpdate, (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen), (session, part, partLen)) \
    X(C_SignFinal, (CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLen),              \
      (session, signature, signatureLen))                                                                      \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),        \
      (session, mechanism, key))                                                                               \
    X(C_SignRecover,                                                                                           \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,                   \
       CK_ULONG_PTR signatureLen),                                                                             \
      (session, data, dataLen, signature, signatureLen))                                                       \
    X(C_VerifyInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),             \
      (session, mechanism, key))                                                                               \
    X(C_Verify,                                                                                                \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,                   \
       CK_ULONG signatureLen),                                                                                 \
      (session, data, dataLen, signature, signatureLen))                                                       \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen),                         \
      (session, part, partLen))                                                                                \
    X(C_VerifyFinal, (CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLen),                \
      (session, signature, signatureLen))                                                                      \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key),      \
      (session, mechanism, key))                                                                               \
    X(C_VerifyRecover,                                                                                         \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLen, CK_BYTE_PTR data,              \
       CK_ULONG_PTR dataLen),                                                                                  \
      (session, signature, signatureLen, data, dataLen))                                                       \
    X(C_DigestEncryptUpdate,                                                                                   \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen, CK_BYTE_PTR encrypted,                   \
       CK_ULONG_PTR encryptedLen),                                                                             \
      (session, part, partLen, encrypted, encryptedLen))                                                       \
    X(C_DecryptDigestUpdate,                                                                                   \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG encryptedLen, CK_BYTE_PTR part,              \
       CK_ULONG_PTR partLen),                                                                                  \
      (session, encrypted, encryptedLen, part, partLen))                                                       \
    X(C_SignEncryptUpdate,                                                                                     \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen, CK_BYTE_PTR encrypted,                   \
       CK_ULONG_PTR encryptedLen),                                                                             \
      (session, part, partLen, encrypted, encryptedLen))                                                       \
    X(C_DecryptVerifyUpdate,                                                                                   \
      (CK_SESSION_HANDLE session, CK_BYTE_PTR encrypted, CK_ULONG encryptedLen, CK_BYTE_PTR part,              \
       CK_ULONG_PTR partLen),                                                                                  \
      (session, encrypted, encryptedLen, part, partLen))                                                       \
    X(C_GenerateKey,                                                                                           \
      (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR templ, CK_ULONG count,          \
       CK_OBJECT_HANDLE_PTR key),                                                                              \
      (session, mechanism, templ, count, key))                                                                 \
    X(C_GenerateKeyPair,                                                                                       \
      (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,                 \
       CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,                          \
       CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey),                                       \
      (session, mechanism, publicTemplate, publicCount, privateTemplate, privateCount, publicKey, privateKey))  \
    X(C_WrapKey,                                                                                               \
      (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKey,                    \
       CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrappedLen),                                    \
      (session, mechanism, wrappingKey, key, wrapped, wrappedLen))                                             \
    X(C_UnwrapKey,                                                                                             \
      (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE unwrappingKey,                  \
       CK_BYTE_PTR wrapped, CK_ULONG wrappedLen, CK_ATTRIBUTE_PTR templ, CK_ULONG count,                       \
       CK_OBJECT_HANDLE_PTR key),                                                                              \
      (session, mechanism, unwrappingKey, wrapped, wrappedLen, templ, count, key))                             \
    X(C_DeriveKey,                                                                                             \
      (CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey, CK_ATTRIBUTE_PTR templ, \
       CK_ULONG count, CK_OBJECT_HANDLE_PTR key),                                                              \
      (session, mechanism, baseKey, templ, count, key))                                                        \
    X(C_SeedRandom, (CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG seedLen), (session, seed, seedLen)) \
    X(C_GenerateRandom, (CK_SESSION_HANDLE session, CK_BYTE_PTR random, CK_ULONG randomLen),                   \
      (session, random, randomLen))                                                                            \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE session), (session))                                             \
    X(C_CancelFunction, (CK_SESSION_HANDLE session), (session))                                                \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved), (flags, slot, reserved))
