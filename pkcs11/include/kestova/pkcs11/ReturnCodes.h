#pragma once

// The return codes that have an exception class of their own, as one list from which the
// classes, the thrower and the tests are all generated.
//
// X(ClassStem, CKR_NAME, value, headerCheck): the class is ClassStem##Exception (the standard
// name without "CKR_" in upper camel case), value is the literal code of PKCS#11 2.40 (or of
// the token maker's module for the two vendor codes). headerCheck is HEADER when p11-kit's
// pkcs11.h defines CKR_NAME with the same value (checked at compile time), OWN when it lacks
// the name, gives another value (0.24: CKR_PIN_TOO_WEAK 0x1C3) or the code is a vendor's.
#define KESTOVA_PKCS11_RETURN_CODES(X)                                                     \
    X(Cancel, CKR_CANCEL, 0x1, HEADER)                                                     \
    X(HostMemory, CKR_HOST_MEMORY, 0x2, HEADER)                                            \
    X(SlotIdInvalid, CKR_SLOT_ID_INVALID, 0x3, HEADER)                                     \
    X(GeneralError, CKR_GENERAL_ERROR, 0x5, HEADER)                                        \
    X(FunctionFailed, CKR_FUNCTION_FAILED, 0x6, HEADER)                                    \
    X(ArgumentsBad, CKR_ARGUMENTS_BAD, 0x7, HEADER)                                        \
    X(NoEvent, CKR_NO_EVENT, 0x8, HEADER)                                                  \
    X(NeedToCreateThreads, CKR_NEED_TO_CREATE_THREADS, 0x9, HEADER)                        \
    X(CantLock, CKR_CANT_LOCK, 0xA, HEADER)                                                \
    X(AttributeReadOnly, CKR_ATTRIBUTE_READ_ONLY, 0x10, HEADER)                            \
    X(AttributeSensitive, CKR_ATTRIBUTE_SENSITIVE, 0x11, HEADER)                           \
    X(AttributeTypeInvalid, CKR_ATTRIBUTE_TYPE_INVALID, 0x12, HEADER)                      \
    X(AttributeValueInvalid, CKR_ATTRIBUTE_VALUE_INVALID, 0x13, HEADER)                    \
    X(DataInvalid, CKR_DATA_INVALID, 0x20, HEADER)                                         \
    X(DataLenRange, CKR_DATA_LEN_RANGE, 0x21, HEADER)                                      \
    X(DeviceError, CKR_DEVICE_ERROR, 0x30, HEADER)                                         \
    X(DeviceMemory, CKR_DEVICE_MEMORY, 0x31, HEADER)                                       \
    X(DeviceRemoved, CKR_DEVICE_REMOVED, 0x32, HEADER)                                     \
    X(EncryptedDataInvalid, CKR_ENCRYPTED_DATA_INVALID, 0x40, HEADER)                      \
    X(EncryptedDataLenRange, CKR_ENCRYPTED_DATA_LEN_RANGE, 0x41, HEADER)                   \
    X(FunctionCanceled, CKR_FUNCTION_CANCELED, 0x50, HEADER)                               \
    X(FunctionNotParallel, CKR_FUNCTION_NOT_PARALLEL, 0x51, HEADER)                        \
    X(FunctionNotSupported, CKR_FUNCTION_NOT_SUPPORTED, 0x54, HEADER)                      \
    X(KeyHandleInvalid, CKR_KEY_HANDLE_INVALID, 0x60, HEADER)                              \
    X(KeySizeRange, CKR_KEY_SIZE_RANGE, 0x62, HEADER)                                      \
    X(KeyTypeInconsistent, CKR_KEY_TYPE_INCONSISTENT, 0x63, HEADER)                        \
    X(KeyNotNeeded, CKR_KEY_NOT_NEEDED, 0x64, HEADER)                                      \
    X(KeyChanged, CKR_KEY_CHANGED, 0x65, HEADER)                                           \
    X(KeyNeeded, CKR_KEY_NEEDED, 0x66, HEADER)                                             \
    X(KeyIndigestible, CKR_KEY_INDIGESTIBLE, 0x67, HEADER)                                 \
    X(KeyFunctionNotPermitted, CKR_KEY_FUNCTION_NOT_PERMITTED, 0x68, HEADER)               \
    X(KeyNotWrappable, CKR_KEY_NOT_WRAPPABLE, 0x69, HEADER)                                \
    X(KeyUnextractable, CKR_KEY_UNEXTRACTABLE, 0x6A, HEADER)                               \
    X(MechanismInvalid, CKR_MECHANISM_INVALID, 0x70, HEADER)                               \
    X(MechanismParamInvalid, CKR_MECHANISM_PARAM_INVALID, 0x71, HEADER)                    \
    X(ObjectHandleInvalid, CKR_OBJECT_HANDLE_INVALID, 0x82, HEADER)                        \
    X(OperationActive, CKR_OPERATION_ACTIVE, 0x90, HEADER)                                 \
    X(OperationNotInitialized, CKR_OPERATION_NOT_INITIALIZED, 0x91, HEADER)                \
    X(PinIncorrect, CKR_PIN_INCORRECT, 0xA0, HEADER)                                       \
    X(PinInvalid, CKR_PIN_INVALID, 0xA1, HEADER)                                           \
    X(PinLenRange, CKR_PIN_LEN_RANGE, 0xA2, HEADER)                                        \
    X(PinExpired, CKR_PIN_EXPIRED, 0xA3, HEADER)                                           \
    X(PinLocked, CKR_PIN_LOCKED, 0xA4, HEADER)                                             \
    X(SessionClosed, CKR_SESSION_CLOSED, 0xB0, HEADER)                                     \
    X(SessionCount, CKR_SESSION_COUNT, 0xB1, HEADER)                                       \
    X(SessionHandleInvalid, CKR_SESSION_HANDLE_INVALID, 0xB3, HEADER)                      \
    X(SessionParallelNotSupported, CKR_SESSION_PARALLEL_NOT_SUPPORTED, 0xB4, HEADER)       \
    X(SessionReadOnly, CKR_SESSION_READ_ONLY, 0xB5, HEADER)                                \
    X(SessionExists, CKR_SESSION_EXISTS, 0xB6, HEADER)                                     \
    X(SessionReadOnlyExists, CKR_SESSION_READ_ONLY_EXISTS, 0xB7, HEADER)                   \
    X(SessionReadWriteSoExists, CKR_SESSION_READ_WRITE_SO_EXISTS, 0xB8, HEADER)            \
    X(SignatureInvalid, CKR_SIGNATURE_INVALID, 0xC0, HEADER)                               \
    X(SignatureLenRange, CKR_SIGNATURE_LEN_RANGE, 0xC1, HEADER)                            \
    X(TemplateIncomplete, CKR_TEMPLATE_INCOMPLETE, 0xD0, HEADER)                           \
    X(TemplateInconsistent, CKR_TEMPLATE_INCONSISTENT, 0xD1, HEADER)                       \
    X(TokenNotPresent, CKR_TOKEN_NOT_PRESENT, 0xE0, HEADER)                                \
    X(TokenNotRecognized, CKR_TOKEN_NOT_RECOGNIZED, 0xE1, HEADER)                          \
    X(TokenWriteProtected, CKR_TOKEN_WRITE_PROTECTED, 0xE2, HEADER)                        \
    X(UnwrappingKeyHandleInvalid, CKR_UNWRAPPING_KEY_HANDLE_INVALID, 0xF0, OWN)            \
    X(UnwrappingKeySizeRange, CKR_UNWRAPPING_KEY_SIZE_RANGE, 0xF1, HEADER)                 \
    X(UnwrappingKeyTypeInconsistent, CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, 0xF2, HEADER)   \
    X(UserAlreadyLoggedIn, CKR_USER_ALREADY_LOGGED_IN, 0x100, HEADER)                      \
    X(UserNotLoggedIn, CKR_USER_NOT_LOGGED_IN, 0x101, HEADER)                              \
    X(UserPinNotInitialized, CKR_USER_PIN_NOT_INITIALIZED, 0x102, HEADER)                  \
    X(UserTypeInvalid, CKR_USER_TYPE_INVALID, 0x103, HEADER)                               \
    X(UserAnotherAlreadyLoggedIn, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 0x104, HEADER)       \
    X(UserTooManyTypes, CKR_USER_TOO_MANY_TYPES, 0x105, HEADER)                            \
    X(WrappedKeyInvalid, CKR_WRAPPED_KEY_INVALID, 0x110, HEADER)                           \
    X(WrappedKeyLenRange, CKR_WRAPPED_KEY_LEN_RANGE, 0x112, HEADER)                        \
    X(WrappingKeyHandleInvalid, CKR_WRAPPING_KEY_HANDLE_INVALID, 0x113, HEADER)            \
    X(WrappingKeySizeRange, CKR_WRAPPING_KEY_SIZE_RANGE, 0x114, HEADER)                    \
    X(WrappingKeyTypeInconsistent, CKR_WRAPPING_KEY_TYPE_INCONSISTENT, 0x115, HEADER)      \
    X(RandomSeedNotSupported, CKR_RANDOM_SEED_NOT_SUPPORTED, 0x120, HEADER)                \
    X(RandomNoRng, CKR_RANDOM_NO_RNG, 0x121, HEADER)                                       \
    X(DomainParamsInvalid, CKR_DOMAIN_PARAMS_INVALID, 0x130, HEADER)                       \
    X(BufferTooSmall, CKR_BUFFER_TOO_SMALL, 0x150, HEADER)                                 \
    X(SavedStateInvalid, CKR_SAVED_STATE_INVALID, 0x160, HEADER)                           \
    X(InformationSensitive, CKR_INFORMATION_SENSITIVE, 0x170, HEADER)                      \
    X(StateUnsaveable, CKR_STATE_UNSAVEABLE, 0x180, HEADER)                                \
    X(CryptokiNotInitialized, CKR_CRYPTOKI_NOT_INITIALIZED, 0x190, HEADER)                 \
    X(CryptokiAlreadyInitialized, CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191, HEADER)         \
    X(MutexBad, CKR_MUTEX_BAD, 0x1A0, HEADER)                                              \
    X(MutexNotLocked, CKR_MUTEX_NOT_LOCKED, 0x1A1, HEADER)                                 \
    X(NewPinMode, CKR_NEW_PIN_MODE, 0x1B0, HEADER)                                         \
    X(NextOtp, CKR_NEXT_OTP, 0x1B1, HEADER)                                                \
    X(PinTooWeak, CKR_PIN_TOO_WEAK, 0x1B8, OWN)                                            \
    X(FunctionRejected, CKR_FUNCTION_REJECTED, 0x200, HEADER)                              \
    X(InappropriatePin, CKR_INAPPROPRIATE_PIN, 0x8000000A, OWN)                            \
    X(PinInHistory, CKR_PIN_IN_HISTORY, 0x8000000B, OWN)
