#pragma once

// Bounds on what a module reports back: every length, count and handle that the wrapper (and the
// code calling the function list itself) takes from a module passes one of these checks, so that a
// module breaking its contract costs a ModuleContractException naming it, never unbounded memory,
// a loop without end or an invalid handle used later.

#include "kestova/pkcs11/Cryptoki.h"

#include <string>

namespace kestova::pkcs11 {

class FunctionList;

struct ModuleLimits {
    // The values the system reads (users descriptions, certificates, strong passwords, labels, ids,
    // signatures) live in a token's memory of at most a few hundred KiB; 1 MiB is above every one
    // of them, and a lying length then costs one zero-filled MiB, not the screen.
    static constexpr CK_ULONG valueLength = 1024 * 1024;
    // More slots with a token than any reader setup has.
    static constexpr CK_ULONG slotCount = 4096;
    // Listing the slots again because a token arrived meanwhile: the engine stops after as many.
    static constexpr int listTries = 8;
    // More objects than a token's memory holds.
    static constexpr CK_ULONG objectCount = 65536;
};

// `reported` when it is at most `limit`; otherwise throws ModuleContractException for `function`.
CK_ULONG checkedLength(const FunctionList& functions, const char* function, CK_ULONG reported, CK_ULONG limit);
// `handle` unless it is CK_INVALID_HANDLE (0), which `function` reported with success.
CK_ULONG checkedHandle(const FunctionList& functions, const char* function, CK_ULONG handle);
[[noreturn]] void throwContractBreach(const FunctionList& functions, const std::string& breach);

}  // namespace kestova::pkcs11
