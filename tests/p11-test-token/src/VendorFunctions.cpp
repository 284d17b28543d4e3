/*
 * Builds two static tables of function pointers and hands out their addresses as void pointers.
 * Both tables are first filled with traps, one template instance per index, and then the known
 * indexes are overwritten with real entries, so an unnamed index still leads to a callable
 * function. A real entry packs its raw arguments into a ptt_call and passes it to Module::dispatch
 * with a lambda that does the work. Where the lambda needs a token, it resolves the slot or
 * session first and returns early with that lookup's error code.
 */
#include "VendorFunctions.h"

#include "StandardFunctions.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace TestToken {
namespace {

Module& module() { return Module::instance(); }

constexpr std::size_t kExtendedEntries = 32;
constexpr std::size_t kJcEntries = 120;
constexpr std::size_t kJcHeaderSize = 2;

// Copies byte by byte because a field may be misaligned: offset 108 is not a multiple of 8. The
// caller must have checked that the record reaches offset + sizeof(CK_ULONG).
void putUlong(void* record, std::size_t offset, CK_ULONG value) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

ptt_call vendorCall(const char* name, std::initializer_list<CK_ULONG> args) {
    ptt_call call = newCall(name);
    // Arguments beyond PTT_CALL_MAX_ARGS are dropped, so arg_count stays within the args array.
    for (CK_ULONG arg : args)
        if (call.arg_count < PTT_CALL_MAX_ARGS) call.args[call.arg_count++] = arg;
    return call;
}

// Turns an argument into a loggable number. For a pointer that is the address, so the log does not
// hold what it pointed to.
template <class T>
CK_ULONG raw(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<CK_ULONG>(value);
    else
        return static_cast<CK_ULONG>(value);
}

// The token of a slot for the vendor entries, or the code that says why there is none.
CK_RV slotToken(CK_SLOT_ID slot, Token*& token) {
    // The range check comes first, and token is assigned only after it. A valid slot without a
    // token leaves token null and gives CKR_TOKEN_NOT_PRESENT.
    if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
    token = module().token(slot);
    return token ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// Text and record are logged as addresses and not dereferenced; the answer depends on the slot
// alone.
CK_RV extendedSlotText(CK_SLOT_ID slot, const char* text, CK_ULONG length, void* record) {
    ptt_call call = vendorCall("extendedEntryAt0x10", {slot, raw(text), length, raw(record)});
    call.slot = slot;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Token* token;
        return slotToken(slot, token);
    });
}

CK_RV getTokenInfoExtended(CK_SLOT_ID slot, void* record) {
    ptt_call call = vendorCall("getTokenInfoExtended", {slot, raw(record)});
    call.slot = slot;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Token* token;
        if (CK_RV rv = slotToken(slot, token)) return rv;
        if (!record) return CKR_ARGUMENTS_BAD;
        CK_ULONG size;
        // The caller states the record's size in its first CK_ULONG, so at least that much must be
        // readable. Sizes above 256 pass. Three fields are written and the remaining bytes keep
        // what the caller had there.
        std::memcpy(&size, record, sizeof size);
        if (size < kExtendedInfoSize) return CKR_ARGUMENTS_BAD;
        putUlong(record, kExtendedInfoSoAttemptsOffset, token->soAttemptsLeft());
        putUlong(record, kExtendedInfoUserAttemptsOffset, token->userAttemptsLeft());
        putUlong(record, kExtendedInfoTokenTypeOffset, token->tokenType());
        return CKR_OK;
    });
}

CK_RV unblockUserPinExtended(CK_SESSION_HANDLE handle) {
    ptt_call call = vendorCall("unblockUserPinExtended", {handle});
    call.session = handle;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Needs a session whose state is read-write administrator; being logged in as the user is
        // refused with the same code as not being logged in.
        if (sessionState(*session, *token) != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
        token->unblockUserPin();
        return CKR_OK;
    });
}

CK_RV setVendorText(CK_SESSION_HANDLE handle, const char* text, CK_ULONG length) {
    ptt_call call = vendorCall("extendedEntryAt0x28", {handle, raw(text), length});
    call.session = handle;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Null text is accepted with length 0 and clears the stored text. With a larger length,
        // the assign below would read past the empty literal.
        if (!text && length > 0) return CKR_ARGUMENTS_BAD;
        token->vendorText().assign(text ? text : "", length);
        token->dirty = true;
        return CKR_OK;
    });
}

CK_RV getVendorText(CK_SESSION_HANDLE handle, char* buffer, CK_ULONG* length) {
    ptt_call call = vendorCall("extendedEntryAt0x60", {handle, raw(buffer), raw(length)});
    call.session = handle;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (!length) return CKR_ARGUMENTS_BAD;
        const std::string& text = token->vendorText();
        // The capacity must be saved before *length is overwritten with the needed size. With 5
        // stored bytes and a capacity of 3, *length becomes 5, nothing is copied and the caller
        // can retry. No terminator is added.
        CK_ULONG capacity = *length;
        *length = text.size();
        if (!buffer) return CKR_OK;
        if (capacity < text.size()) return CKR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, text.data(), text.size());
        return CKR_OK;
    });
}

// Named entries without a caller: they record their arguments and succeed.
template <std::size_t Offset, class... Args>
CK_RV recordedEntry(Args... args) {
    char name[32];
    std::snprintf(name, sizeof name, "extendedEntryAt0x%zX", Offset);
    ptt_call call = vendorCall(name, {raw(args)...});
    return module().dispatch(call, true, [] { return CKR_OK; });
}

using U = CK_ULONG;

// Each index gets its own function, since a call through a bare pointer carries no index. Table
// has to be an array with static storage to serve as a template argument. The trap declares no
// parameters, so the caller's arguments are not logged.
template <const char* Table, std::size_t Index, std::size_t Offset>
CK_RV trap() {
    char name[32];
    std::snprintf(name, sizeof name, "%s[%zu]", Table, Index);
    std::fprintf(stderr, "p11-test-token: unknown %s entry %zu (byte offset 0x%zX) called\n", Table, Index, Offset);
    ptt_call call = newCall(name);
    return module().dispatch(call, false, [] { return CKR_GENERAL_ERROR; });
}

CK_RV jcUnblockUserPin(CK_SLOT_ID slot) {
    ptt_call call = vendorCall("jcUnblockUserPin", {slot});
    call.slot = slot;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Token* token;
        if (CK_RV rv = slotToken(slot, token)) return rv;
        // An empty optional differs from CKU_SO even though CKU_SO is 0, so a logged-out token is
        // refused too.
        if (token->loggedIn() != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
        token->unblockUserPin();
        return CKR_OK;
    });
}

// The record carries no size, so the caller must provide room up to the end of the field at byte
// 116. Used attempts are derived: a limit of 10 with 7 left gives 3.
CK_RV jcGetGostPinInfo(CK_SLOT_ID slot, void* record) {
    ptt_call call = vendorCall("jcGetGostPinInfo", {slot, raw(record)});
    call.slot = slot;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Token* token;
        if (CK_RV rv = slotToken(slot, token)) return rv;
        if (!record) return CKR_ARGUMENTS_BAD;
        putUlong(record, kJcGostPinLimitOffset, token->userMaxAttempts());
        putUlong(record, kJcGostPinUsedOffset, token->userMaxAttempts() - token->userAttemptsLeft());
        return CKR_OK;
    });
}

CK_RV jcGetPinInfo(CK_SLOT_ID slot, CK_ULONG userType, void* record) {
    ptt_call call = vendorCall("jcGetPinInfo", {slot, userType, raw(record)});
    call.slot = slot;
    call.user_type = userType;
    return module().dispatch(call, true, [&]() -> CK_RV {
        Token* token;
        if (CK_RV rv = slotToken(slot, token)) return rv;
        if (!record) return CKR_ARGUMENTS_BAD;
        // Checked after slot and record, so a null record with a bad user type answers
        // CKR_ARGUMENTS_BAD.
        if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
        putUlong(record, 0, userType == CKU_USER ? token->userAttemptsLeft() : token->soAttemptsLeft());
        return CKR_OK;
    });
}

// Erases the signature so that different entries fit one array; a caller must cast back to the
// exact type.
template <class F>
void* entry(F* function) {
    return reinterpret_cast<void*>(function);
}

constexpr char kExtendedName[] = "extended";
constexpr char kJcName[] = "jc";

struct ExtendedTable {
    CK_VERSION version;
    unsigned char reserved[6];
    void* entries[kExtendedEntries];
};
// The 2-byte version and 6 reserved bytes make up the header; entry addressing by byte offset
// relies on it.
static_assert(offsetof(ExtendedTable, entries) == 8);

template <std::size_t... K>
ExtendedTable makeExtendedTable(std::index_sequence<K...>) {
    ExtendedTable table{{1, 0}, {}, {entry(&trap<kExtendedName, K, 8 + 8 * K>)...}};
    // The named entries, by index k = (offset - 8) / 8.
    table.entries[1] = entry(&extendedSlotText);
    table.entries[2] = entry(&getTokenInfoExtended);
    table.entries[3] = entry(&unblockUserPinExtended);
    table.entries[4] = entry(&setVendorText);
    // The offset argument only names the log record, so it must agree with the index: 0x50 is 80,
    // and (80 - 8) / 8 = 9. The number of U's sets how many arguments are recorded.
    table.entries[9] = entry(&recordedEntry<0x50, U, U, U, U, U, U, U, U, U, U, U>);
    table.entries[10] = entry(&recordedEntry<0x58, U>);
    table.entries[11] = entry(&getVendorText);
    table.entries[27] = entry(&recordedEntry<0xE0, U, U, U, U, U, U>);
    table.entries[28] = entry(&recordedEntry<0xE8, U, U, U, U, U>);
    table.entries[29] = entry(&recordedEntry<0xF0, U, U, U>);
    table.entries[30] = entry(&recordedEntry<0xF8, U, U, U>);
    return table;
}

ExtendedTable gExtended = makeExtendedTable(std::make_index_sequence<kExtendedEntries>{});

template <std::size_t... K>
std::array<unsigned char, kJcHeaderSize + 8 * kJcEntries> makeJcTable(std::index_sequence<K...>) {
    // A byte array, because a struct would pad the 2-byte header and move the first pointer from
    // byte 2 to byte 8.
    std::array<unsigned char, kJcHeaderSize + 8 * kJcEntries> table{1, 0};
    void* entries[] = {entry(&trap<kJcName, K, kJcHeaderSize + 8 * K>)...};
    entries[11] = entry(&jcUnblockUserPin);
    entries[21] = entry(&jcGetGostPinInfo);
    entries[118] = entry(&jcGetPinInfo);
    // The pointers land on misaligned addresses, entry 118 at byte 946 for example, hence the copy
    // from an aligned local array instead of direct stores.
    for (std::size_t k = 0; k < kJcEntries; ++k)
        std::memcpy(table.data() + kJcHeaderSize + 8 * k, &entries[k], sizeof(void*));
    return table;
}

auto gJc = makeJcTable(std::make_index_sequence<kJcEntries>{});

}  // namespace

void* extendedFunctionList() { return &gExtended; }
void* jcFunctionList() { return gJc.data(); }

}  // namespace TestToken
