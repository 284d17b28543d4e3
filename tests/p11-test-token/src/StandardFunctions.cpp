// The entry points of the standard function list. Each runs through Module::dispatch, which
// holds the module's mutex, applies injected faults and writes the call log.
#include "StandardFunctions.h"

#include "Mechanisms.h"
#include "Variant.h"

#include <cstring>
#include <string>

namespace TestToken {
namespace {

// Every use goes through the one Module instance, so the entry points share its sessions, tokens
// and handle counters.
Module& module() { return Module::instance(); }

// Stands in for a missing CKA_KEY_TYPE when a key is checked against a mechanism, so that takes()
// gets a value no real key type uses.
constexpr CK_KEY_TYPE kNoKey = CK_UNAVAILABLE_INFORMATION;

// Passes true for needsInitialization, so a body given to run() may rely on an initialised module.
// The body runs before run() returns, which is why the callers' lambdas can capture their
// arguments by reference.
CK_RV run(ptt_call& call, const std::function<CK_RV()>& body) { return module().dispatch(call, true, body); }

// A null pointer gives an empty view whatever the length says. Callers refuse a null PIN with a
// non-zero length beforehand, so that such a call is reported as a bad argument and not tried as
// an empty PIN.
std::string_view pinText(CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return {reinterpret_cast<const char*>(pin), pin ? length : 0};
}

// An object the token does not currently show is treated just like an unknown handle, so callers
// return the same code for both. The pointer refers into the token's own object table and must not
// be used after that entry is erased.
Object* visibleObject(Token& token, CK_OBJECT_HANDLE handle) {
    auto it = token.objects().find(handle);
    if (it == token.objects().end() || !token.visible(it->second)) return nullptr;
    return &it->second;
}

// A session is read-only exactly when CKF_RW_SESSION was absent from the flags it was opened with.
bool readOnly(const Session& session) { return (session.flags & CKF_RW_SESSION) == 0; }

// Whether the session may create, change or destroy an object with these attributes.
CK_RV checkWritable(const Session& session, const Token& token, const Attributes& object) {
    // The order of the checks decides which code the caller sees: a private token object in a
    // read-only session with nobody logged in gives CKR_SESSION_READ_ONLY, not
    // CKR_USER_NOT_LOGGED_IN. Session objects skip the first two checks, so they can be created
    // even on a write-protected token. Private objects need the normal user; a security officer
    // login is not enough.
    bool onToken = object.flag(CKA_TOKEN);
    if (onToken && token.writeProtected()) return CKR_TOKEN_WRITE_PROTECTED;
    if (onToken && readOnly(session)) return CKR_SESSION_READ_ONLY;
    if (object.flag(CKA_PRIVATE) && token.loggedIn() != CKU_USER) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

// Stores an object the caller has already passed through checkWritable, and returns its new
// handle. Nothing is checked here.
CK_OBJECT_HANDLE addObject(Token& token, CK_SESSION_HANDLE session, Attributes attributes) {
    // The flag is read before the attributes are moved into the object, because both the owner and
    // the dirty mark depend on it.
    bool onToken = attributes.flag(CKA_TOKEN);
    CK_OBJECT_HANDLE handle = module().newObjectHandle();
    // The second member names the owning session, with 0 for a token object. Session handles are
    // counted from 1, so 0 does not collide with the first session.
    token.objects().emplace(handle, Object{std::move(attributes), onToken ? 0 : session});
    // The mark is only ever raised here: a session object must not clear a change that still waits
    // to be saved. Session objects do not raise it, since they are not part of the token's lasting
    // content.
    token.dirty = token.dirty || onToken;
    return handle;
}

// Copies a list out under the PKCS#11 two-pass rule.
template <class T>
CK_RV deliverList(const std::vector<T>& items, T* buffer, CK_ULONG_PTR count) {
    // Without a count there is nowhere to report the size, so this is refused even when a buffer
    // is given.
    if (!count) return CKR_ARGUMENTS_BAD;
    // The caller's capacity has to be read before the count is overwritten. With 3 items and room
    // for 2, the count becomes 3, nothing is copied and the result is CKR_BUFFER_TOO_SMALL, so the
    // caller knows what to allocate.
    CK_ULONG capacity = *count;
    *count = items.size();
    // A null buffer is a pure size query and succeeds whatever capacity was passed in.
    if (!buffer) return CKR_OK;
    if (capacity < items.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(items.begin(), items.end(), buffer);
    return CKR_OK;
}

// Starts a sign or decrypt operation after the checks the standard asks for.
CK_RV startOperation(ptt_call& call, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                     Operation::Kind kind) {
    // The record is filled before run(), so the arguments are in it even if the body refuses the
    // call or never runs. The mechanism pointer may be null here; the body reports that later.
    call.session = handle;
    call.object = key;
    if (mechanism) call.mechanism = mechanism->mechanism;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        // CKR_OK is 0, so this form returns on any error and goes on only after success. The two
        // pointers above are uninitialised until then and must not be read earlier. The other
        // entry points use the same pattern.
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // A session holds a single operation, shared by sign, decrypt and digest, so an active
        // digest also blocks a new signature. Object searches are tracked apart from it and do not
        // count.
        if (session->operation.kind != Operation::Kind::none) return CKR_OPERATION_ACTIVE;
        if (!mechanism) return CKR_ARGUMENTS_BAD;
        // The same flag that C_GetMechanismInfo reports decides whether the mechanism can be used
        // for this purpose.
        CK_FLAGS needed = kind == Operation::Kind::sign ? CKF_SIGN : CKF_DECRYPT;
        const Mechanism* entry = findMechanism(mechanism->mechanism);
        // The null test has to come first, as the other two read the entry. A mechanism that is
        // unknown, unfit for the purpose or switched off on this token gives one and the same
        // code.
        if (!entry || !(entry->flags & needed) || !token->offersMechanism(entry->type)) return CKR_MECHANISM_INVALID;
        Object* object = visibleObject(*token, key);
        if (!object) return CKR_KEY_HANDLE_INVALID;
        const Attributes& attributes = object->attributes;
        // Only private keys are accepted, for signing as well as decrypting. A key object without
        // a key type is handed to takes() as kNoKey.
        if (attributes.ulong(CKA_CLASS) != CKO_PRIVATE_KEY || !entry->takes(attributes.ulong(CKA_KEY_TYPE).value_or(kNoKey)))
            return CKR_KEY_TYPE_INCONSISTENT;
        // The key's own usage flag is asked for last, so a wrong key type is reported before a
        // missing permission.
        CK_ATTRIBUTE_TYPE permission = kind == Operation::Kind::sign ? CKA_SIGN : CKA_DECRYPT;
        if (!attributes.flag(permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        // The parameter is copied because the caller's memory need only last for this call, while
        // the bytes are used in the later C_Sign or C_Decrypt.
        auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
        Bytes copy = parameter ? Bytes(parameter, parameter + mechanism->ulParameterLen) : Bytes{};
        // The key is kept as a handle, not a pointer, because the object may be destroyed before
        // the operation is finished; finishOperation looks it up again.
        session->operation = Operation{kind, mechanism->mechanism, std::move(copy), key};
        return CKR_OK;
    });
}

using KeyOperation = CK_RV (*)(CK_MECHANISM_TYPE, const Bytes&, const Attributes&, const Bytes&, unsigned char*,
                               CK_ULONG&);

// Runs a single-part operation; a length query, a too small buffer or a missing length pointer
// keeps it active (as real modules do with C_Sign(..., NULL, NULL)).
CK_RV finishOperation(ptt_call& call, CK_SESSION_HANDLE handle, Operation::Kind kind, KeyOperation operation,
                      CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    // Only the session is known at this point. The mechanism is added to the record in the body,
    // once the stored operation has been found.
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // A mismatch leaves the stored operation alone: calling C_Decrypt after C_SignInit fails,
        // and C_Sign can still follow.
        if (session->operation.kind != kind) return CKR_OPERATION_NOT_INITIALIZED;
        // A full copy is needed because the session's operation is cleared below, while the
        // mechanism, parameter and key are still used and may have to be put back.
        Operation current = session->operation;
        call.mechanism = current.mechanism;
        // This must stay ahead of the clearing below, since a call with missing pointers has to
        // leave the operation active. A null input with length 0 is allowed and means empty data.
        if (!outputLength || (!input && inputLength > 0)) return CKR_ARGUMENTS_BAD;
        // Clearing first makes ending the operation the default: an early return, an error code or
        // an exception from here on leaves the session free for a new one.
        session->operation = Operation{};
        // The key is looked up again because it may have been destroyed, or hidden by a logout,
        // since the operation began. In that case the operation is over.
        Object* key = visibleObject(*token, current.key);
        if (!key) return CKR_KEY_HANDLE_INVALID;
        Bytes data = input ? Bytes(input, input + inputLength) : Bytes{};
        // The length goes in by reference: it carries the caller's capacity in and the result's
        // size out.
        CK_RV rv = operation(current.mechanism, current.parameter, key->attributes, data, output, *outputLength);
        // Restores the operation for the two outcomes where the caller is expected to call again.
        // A typical sequence is C_Sign with a null buffer to learn the size, then C_Sign with a
        // buffer of that size, which ends the operation.
        if ((rv == CKR_OK && !output) || rv == CKR_BUFFER_TOO_SMALL) session->operation = current;
        return rv;
    });
}

// Common answer for the functions this module does not offer. It still goes through run(), so the
// call is logged under its name, can have a fault injected, and is subject to the initialisation
// check first.
CK_RV unsupported(const char* function) {
    ptt_call call = newCall(function);
    return run(call, [] { return CKR_FUNCTION_NOT_SUPPORTED; });
}

}  // namespace

// Maps login and session mode to the standard's five states. The security officer case ignores the
// mode, because C_Login and C_OpenSession together keep that login and read-only sessions from
// existing side by side. With nobody logged in, both comparisons fail and a public state is
// returned.
CK_STATE sessionState(const Session& session, const Token& token) {
    bool readWrite = !readOnly(session);
    auto user = token.loggedIn();
    if (user == CKU_SO) return CKS_RW_SO_FUNCTIONS;
    if (user == CKU_USER) return readWrite ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return readWrite ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

}  // namespace TestToken

using namespace TestToken;

extern "C" {

// Hands over to the module directly and not through run(), whose initialisation check would refuse
// the very call that initialises.
CK_RV C_Initialize(CK_VOID_PTR args) { return module().initialize(args); }

// The module gets the call record itself, as finalisation also has to deal with threads waiting
// for slot events.
CK_RV C_Finalize(CK_VOID_PTR) {
    ptt_call call = newCall("C_Finalize");
    return module().finalize(call);
}

CK_RV C_GetInfo(CK_INFO_PTR info) {
    ptt_call call = newCall("C_GetInfo");
    return run(call, [&]() -> CK_RV {
        if (!info) return CKR_ARGUMENTS_BAD;
        // Clears the flags field and any padding, which the assignments below do not set.
        std::memset(info, 0, sizeof *info);
        info->cryptokiVersion = CK_VERSION{2, 40};
        // These text fields have a fixed width and no terminating zero, so the field size is
        // passed along with the text.
        padCopy(info->manufacturerID, sizeof info->manufacturerID, variant().manufacturer);
        padCopy(info->libraryDescription, sizeof info->libraryDescription, variant().description);
        info->libraryVersion = variant().libraryVersion;
        return CKR_OK;
    });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    ptt_call call = newCall("C_GetSlotList");
    // The record has no field of its own for this argument, so the flags field carries it.
    call.flags = tokenPresent;
    return run(call, [&]() -> CK_RV {
        std::vector<CK_SLOT_ID> slots;
        // Slot IDs are simply the indexes 0 to slotCount() - 1. With two slots and a token only in
        // slot 1, the list is 0, 1 without the filter and just 1 with it.
        for (CK_SLOT_ID slot = 0; slot < module().slotCount(); ++slot)
            if (!tokenPresent || module().token(slot)) slots.push_back(slot);
        // Set before the list is delivered, so the log shows the number of slots for size queries
        // and too small buffers as well.
        call.object_count = slots.size();
        return deliverList(slots, list, count);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    ptt_call call = newCall("C_GetSlotInfo");
    call.slot = slot;
    return run(call, [&]() -> CK_RV {
        // An ID past the end is an error, whereas an empty slot is valid here and only lacks the
        // token-present flag. Functions that need a token tell the two cases apart with
        // CKR_TOKEN_NOT_PRESENT.
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        if (!info) return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        padCopy(info->slotDescription, sizeof info->slotDescription, "Test reader " + std::to_string(slot));
        padCopy(info->manufacturerID, sizeof info->manufacturerID, variant().manufacturer);
        // The token flag is worked out afresh at each call, so callers that poll see insertions
        // and removals.
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (module().token(slot) ? CKF_TOKEN_PRESENT : 0);
        info->hardwareVersion = info->firmwareVersion = CK_VERSION{1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    ptt_call call = newCall("C_GetTokenInfo");
    call.slot = slot;
    return run(call, [&]() -> CK_RV {
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        Token* token = module().token(slot);
        if (!token) return CKR_TOKEN_NOT_PRESENT;
        if (!info) return CKR_ARGUMENTS_BAD;
        // This has to run before the loop, which adds the open sessions to the counts already in
        // the structure.
        token->fillTokenInfo(*info);
        for (const auto& [handle, session] : module().sessions()) {
            // Sessions of all slots share one map, so those of other slots are skipped. A
            // read-write session raises both counters: one read-only and two read-write sessions
            // add 3 and 2.
            if (session.slot != slot) continue;
            ++info->ulSessionCount;
            if (!readOnly(session)) ++info->ulRwSessionCount;
        }
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    ptt_call call = newCall("C_GetMechanismList");
    call.slot = slot;
    return run(call, [&]() -> CK_RV {
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        Token* token = module().token(slot);
        if (!token) return CKR_TOKEN_NOT_PRESENT;
        CK_ULONG total;
        // The call also sets total, which the loop uses as the table's length.
        const Mechanism* table = mechanisms(total);
        std::vector<CK_MECHANISM_TYPE> offered;
        // The list holds only what this token offers, so two tokens in one module can report
        // different mechanisms. The order is that of the table.
        for (CK_ULONG i = 0; i < total; ++i)
            if (token->offersMechanism(table[i].type)) offered.push_back(table[i].type);
        return deliverList(offered, list, count);
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    ptt_call call = newCall("C_GetMechanismInfo");
    call.slot = slot;
    call.mechanism = type;
    return run(call, [&]() -> CK_RV {
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        Token* token = module().token(slot);
        if (!token) return CKR_TOKEN_NOT_PRESENT;
        const Mechanism* entry = findMechanism(type);
        // A mechanism the module knows but this token does not offer is reported like an unknown
        // one, which agrees with its absence from C_GetMechanismList.
        if (!entry || !token->offersMechanism(type)) return CKR_MECHANISM_INVALID;
        if (!info) return CKR_ARGUMENTS_BAD;
        *info = CK_MECHANISM_INFO{entry->minKeySize, entry->maxKeySize, entry->flags};
        return CKR_OK;
    });
}

CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return unsupported("C_InitToken"); }

CK_RV C_InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    // The record takes the PIN's length and not its text, here as in C_SetPIN and C_Login.
    ptt_call call = newCall("C_InitPIN");
    call.session = handle;
    call.pin_length = length;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (readOnly(*session)) return CKR_SESSION_READ_ONLY;
        // Only the security officer may set the user's PIN this way; a logged-in normal user gets
        // the same code as nobody at all.
        if (token->loggedIn() != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
        if (!pin && length > 0) return CKR_ARGUMENTS_BAD;
        return token->initUserPin(pinText(pin, length));
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLength) {
    ptt_call call = newCall("C_SetPIN");
    call.session = handle;
    call.old_pin_length = oldLength;
    call.pin_length = newLength;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Changing a PIN needs a read-write session but no login at this point; the old PIN is
        // passed on for the token to judge.
        if (readOnly(*session)) return CKR_SESSION_READ_ONLY;
        // Each PIN is checked separately, because pinText would otherwise turn a null pointer with
        // a non-zero length into an empty PIN.
        if ((!oldPin && oldLength > 0) || (!newPin && newLength > 0)) return CKR_ARGUMENTS_BAD;
        return token->setPin(pinText(oldPin, oldLength), pinText(newPin, newLength));
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle) {
    ptt_call call = newCall("C_OpenSession");
    call.slot = slot;
    call.flags = flags;
    return run(call, [&]() -> CK_RV {
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        Token* token = module().token(slot);
        if (!token) return CKR_TOKEN_NOT_PRESENT;
        // PKCS#11 keeps this flag for historical reasons and requires it to be set in each call.
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!handle) return CKR_ARGUMENTS_BAD;
        bool readWrite = flags & CKF_RW_SESSION;
        // Counterpart of the check in C_Login: no read-only session may appear while the security
        // officer is logged in. sessionState relies on this.
        if (!readWrite && token->loggedIn() == CKU_SO) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        // Read-only sessions are still allowed on a write-protected token, and can hold session
        // objects.
        if (readWrite && token->writeProtected()) return CKR_TOKEN_WRITE_PROTECTED;
        CK_ULONG open = 0;
        // Each comparison adds 1 or 0, so this counts the sessions of this slot only.
        for (const auto& [other, session] : module().sessions()) open += session.slot == slot;
        // Without a configured limit any number is accepted. With a limit of 2, the first two
        // calls succeed and the third is refused until a session is closed.
        if (token->maxSessions() && open >= *token->maxSessions()) return CKR_SESSION_COUNT;
        *handle = module().openSession(slot, flags);
        // The new handle goes into the record, so later calls in the log can be matched to this
        // one.
        call.session = *handle;
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle) {
    ptt_call call = newCall("C_CloseSession");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        // A session whose token was pulled out must still be closable, so CKR_DEVICE_REMOVED does
        // not stop the call. The token pointer is not used below, as there may be none.
        if (CK_RV rv = module().findSession(handle, session, token); rv != CKR_OK && rv != CKR_DEVICE_REMOVED)
            return rv;
        module().closeSession(handle);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    ptt_call call = newCall("C_CloseAllSessions");
    call.slot = slot;
    return run(call, [&]() -> CK_RV {
        if (slot >= module().slotCount()) return CKR_SLOT_ID_INVALID;
        // An empty slot is an error here, unlike in C_CloseSession, which accepts a session whose
        // token is gone.
        if (!module().token(slot)) return CKR_TOKEN_NOT_PRESENT;
        module().closeAllSessions(slot);
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    ptt_call call = newCall("C_GetSessionInfo");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // The handle is checked before the pointer, so a stale session is reported as such even if
        // the info pointer is null as well.
        if (!info) return CKR_ARGUMENTS_BAD;
        *info = CK_SESSION_INFO{session->slot, sessionState(*session, *token), session->flags, 0};
        return CKR_OK;
    });
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_GetOperationState"); }

CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return unsupported("C_SetOperationState");
}

CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    ptt_call call = newCall("C_Login");
    call.session = handle;
    // User type and PIN length are recorded before the body runs, so refused logins show them too.
    call.user_type = user;
    call.pin_length = length;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // No protected authentication path: a PIN is always required.
        if (!pin) return CKR_ARGUMENTS_BAD;
        // The security officer cannot log in while any read-only session is open on the same slot,
        // whichever session makes the call. Sessions on other slots do not matter.
        if (user == CKU_SO) {
            for (const auto& [other, each] : module().sessions())
                if (each.slot == session->slot && readOnly(each)) return CKR_SESSION_READ_ONLY_EXISTS;
        }
        // The session serves only to find the token: login state belongs to the token and so is
        // shared by all its sessions.
        return token->login(user, pinText(pin, length));
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle) {
    ptt_call call = newCall("C_Logout");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Logging out with nobody logged in is an error and not a silent success.
        if (!token->loggedIn()) return CKR_USER_NOT_LOGGED_IN;
        token->logout();
        return CKR_OK;
    });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object) {
    ptt_call call = newCall("C_CreateObject");
    call.session = handle;
    logTemplate(call, attributes, count);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if ((!attributes && count > 0) || !object) return CKR_ARGUMENTS_BAD;
        Attributes values = Attributes::fromTemplate(attributes, count);
        // The class is the one attribute the caller must supply, and it is checked on the template
        // as given, before defaults are filled in.
        if (!values.has(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
        // Defaults come before checkWritable, which reads CKA_TOKEN and CKA_PRIVATE and must judge
        // the object as it will be stored.
        applyObjectDefaults(values, false);
        if (CK_RV rv = checkWritable(*session, *token, values)) return rv;
        *object = addObject(*token, handle, std::move(values));
        // The handle is recorded only on success; a refused call leaves the record's object field
        // as it was.
        call.object = *object;
        return CKR_OK;
    });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return unsupported("C_CopyObject");
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    ptt_call call = newCall("C_DestroyObject");
    call.session = handle;
    call.object = object;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        Object* found = visibleObject(*token, object);
        if (!found) return CKR_OBJECT_HANDLE_INVALID;
        // Hardware feature objects describe the token itself and cannot be removed. This comes
        // before the write checks, so the answer does not depend on the session or the login.
        if (found->attributes.ulong(CKA_CLASS) == CKO_HW_FEATURE) return CKR_ACTION_PROHIBITED;
        if (CK_RV rv = checkWritable(*session, *token, found->attributes)) return rv;
        // The flag has to be read before the erase below, which destroys the object that found
        // points to.
        token->dirty = token->dirty || found->attributes.flag(CKA_TOKEN);
        token->objects().erase(object);
        return CKR_OK;
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    ptt_call call = newCall("C_GetObjectSize");
    call.session = handle;
    call.object = object;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        Object* found = visibleObject(*token, object);
        if (!found) return CKR_OBJECT_HANDLE_INVALID;
        if (!size) return CKR_ARGUMENTS_BAD;
        *size = 0;
        // The size is the sum of the value lengths, without types or bookkeeping: values of 8, 1
        // and 20 bytes give 29.
        for (const auto& [type, value] : found->attributes.values()) *size += value.size();
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
    ptt_call call = newCall("C_GetAttributeValue");
    call.session = handle;
    call.object = object;
    logTemplate(call, attributes, count);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        Object* found = visibleObject(*token, object);
        if (!found) return CKR_OBJECT_HANDLE_INVALID;
        // A null template with count 0 is accepted; the loop then does nothing and the result is
        // CKR_OK.
        if (!attributes && count > 0) return CKR_ARGUMENTS_BAD;
        // Every attribute is answered; the last problem found is the result, as the standard allows.
        CK_RV result = CKR_OK;
        // Each entry is handled on its own. If the first is unknown and the second is fine, the
        // first gets the unavailable length, the second is filled in, and the call returns
        // CKR_ATTRIBUTE_TYPE_INVALID.
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE& attribute = attributes[i];
            const Bytes* value = found->attributes.find(attribute.type);
            // The order matters: the missing value is ruled out before its size is read, and a
            // sensitive attribute is refused before its length could be learned. A null pValue is
            // a length query, so the size comparison does not apply to it.
            CK_RV problem = !value                                        ? CKR_ATTRIBUTE_TYPE_INVALID
                            : isSensitive(found->attributes, attribute.type) ? CKR_ATTRIBUTE_SENSITIVE
                            : attribute.pValue && attribute.ulValueLen < value->size() ? CKR_BUFFER_TOO_SMALL
                                                                                       : CKR_OK;
            if (problem != CKR_OK) {
                // This marks the entry as unanswered, also when the buffer was too small. To learn
                // the needed size, the caller has to ask again with a null pValue.
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = problem;
                continue;
            }
            // An empty value has no storage: memcpy from a null pointer is undefined even for 0 bytes.
            if (attribute.pValue && !value->empty()) std::memcpy(attribute.pValue, value->data(), value->size());
            // Set for length queries and copies alike, so after a copy into a larger buffer the
            // caller knows how many bytes are valid.
            attribute.ulValueLen = value->size();
        }
        return result;
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
    ptt_call call = newCall("C_SetAttributeValue");
    call.session = handle;
    call.object = object;
    logTemplate(call, attributes, count);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        Object* found = visibleObject(*token, object);
        if (!found) return CKR_OBJECT_HANDLE_INVALID;
        if (!attributes && count > 0) return CKR_ARGUMENTS_BAD;
        if (CK_RV rv = checkWritable(*session, *token, found->attributes)) return rv;
        // An object may forbid changes to itself, even in a session that is otherwise allowed to
        // write.
        if (!found->attributes.flag(CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
        Attributes changes = Attributes::fromTemplate(attributes, count);
        for (CK_ATTRIBUTE_TYPE fixed : {CKA_CLASS, CKA_KEY_TYPE, CKA_TOKEN, CKA_PRIVATE})
            if (changes.has(fixed) && *changes.find(fixed) != *found->attributes.find(fixed))
                return CKR_ATTRIBUTE_READ_ONLY;
        // The changes are merged only after every check has passed, so a refused template leaves
        // the object as it was.
        found->attributes.merge(changes);
        // Only changes to token objects need saving; a mark raised by an earlier call is kept.
        token->dirty = token->dirty || found->attributes.flag(CKA_TOKEN);
        return CKR_OK;
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    ptt_call call = newCall("C_FindObjectsInit");
    call.session = handle;
    logTemplate(call, attributes, count);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // One search per session. A second one is refused until C_FindObjectsFinal, even when the
        // first has already returned all its handles.
        if (session->finding) return CKR_OPERATION_ACTIVE;
        if (!attributes && count > 0) return CKR_ARGUMENTS_BAD;
        Attributes searchTemplate = Attributes::fromTemplate(attributes, count);
        session->found.clear();
        // The whole result is collected now, so objects created later are not part of the search,
        // and a handle may have been destroyed by the time it is returned. Hidden objects are left
        // out silently, so logging in can make the same template find more.
        for (const auto& [object, entry] : token->objects())
            if (token->visible(entry) && entry.attributes.matches(searchTemplate)) session->found.push_back(object);
        session->finding = true;
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR found) {
    ptt_call call = newCall("C_FindObjects");
    call.session = handle;
    call.max_objects = max;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (!session->finding) return CKR_OPERATION_NOT_INITIALIZED;
        if (!objects || !found) return CKR_ARGUMENTS_BAD;
        auto& pending = session->found;
        // Takes no more than the caller has room for. With 5 matches and a maximum of 2,
        // successive calls return 2, 2, 1 and then 0; the 0 tells the caller that the search is
        // exhausted.
        CK_ULONG batch = std::min<CK_ULONG>(max, pending.size());
        std::copy(pending.begin(), pending.begin() + static_cast<long>(batch), objects);
        // Returned handles leave the list, so the next call goes on where this one stopped. The
        // search itself stays active even once the list is empty.
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(batch));
        *found = call.object_count = batch;
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle) {
    ptt_call call = newCall("C_FindObjectsFinal");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (!session->finding) return CKR_OPERATION_NOT_INITIALIZED;
        // Ends the search whether or not all handles were fetched, and allows a new
        // C_FindObjectsInit.
        session->finding = false;
        session->found.clear();
        return CKR_OK;
    });
}

// Encryption is not offered in any form. The parameters are unnamed because they are neither
// checked nor logged.
CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return unsupported("C_EncryptInit"); }
CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_Encrypt"); }
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_EncryptUpdate");
}
CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_EncryptFinal"); }

// Decryption shares its checks with C_SignInit; the kind passed on selects the mechanism flag and
// the key permission.
CK_RV C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    ptt_call call = newCall("C_DecryptInit");
    return startOperation(call, handle, mechanism, key, Operation::Kind::decrypt);
}

CK_RV C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output,
                CK_ULONG_PTR outputLength) {
    ptt_call call = newCall("C_Decrypt");
    // The kind must be the one C_DecryptInit stored, and decrypt does the actual work once the
    // operation has been taken from the session.
    return finishOperation(call, handle, Operation::Kind::decrypt, &decrypt, input, inputLength, output, outputLength);
}

// Decryption works in a single part only, so data cannot be fed in pieces and an operation begun
// with C_DecryptInit has to end with C_Decrypt.
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_DecryptUpdate");
}
CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_DecryptFinal"); }
CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    ptt_call call = newCall("C_DigestInit");
    call.session = handle;
    if (mechanism) call.mechanism = mechanism->mechanism;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Digests use the same slot for the active operation as signing and decrypting, so each of
        // them blocks the others.
        if (session->operation.kind != Operation::Kind::none) return CKR_OPERATION_ACTIVE;
        if (!mechanism) return CKR_ARGUMENTS_BAD;
        const Mechanism* entry = findMechanism(mechanism->mechanism);
        if (!entry || !(entry->flags & CKF_DIGEST) || !token->offersMechanism(entry->type)) return CKR_MECHANISM_INVALID;
        // A digest has no key, so the handle is 0 and the key checks of startOperation do not
        // apply. The mechanism's parameter is not kept.
        session->operation = Operation{Operation::Kind::digest, mechanism->mechanism, {}, 0};
        return CKR_OK;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR output,
               CK_ULONG_PTR outputLength) {
    ptt_call call = newCall("C_Digest");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // Written out here and not through finishOperation, which would look for a key and fail on
        // the handle 0.
        if (session->operation.kind != Operation::Kind::digest) return CKR_OPERATION_NOT_INITIALIZED;
        call.mechanism = session->operation.mechanism;
        // A missing length pointer leaves the operation active, as in finishOperation. Null data
        // with length 0 is valid and digests the empty message.
        if (!outputLength || (!data && dataLength > 0)) return CKR_ARGUMENTS_BAD;
        Bytes input = data ? Bytes(data, data + dataLength) : Bytes{};
        CK_RV rv = digest(session->operation.mechanism, input, output, *outputLength);
        // The operation ends on success with a buffer and on real errors. A size query or a too
        // small buffer keeps it, so the caller can repeat the call with enough room.
        if (!(rv == CKR_OK && !output) && rv != CKR_BUFFER_TOO_SMALL) session->operation = Operation{};
        return rv;
    });
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return unsupported("C_DigestUpdate"); }
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return unsupported("C_DigestKey"); }
CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_DigestFinal"); }

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    ptt_call call = newCall("C_SignInit");
    return startOperation(call, handle, mechanism, key, Operation::Kind::sign);
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
             CK_ULONG_PTR signatureLength) {
    ptt_call call = newCall("C_Sign");
    // Signing and decrypting differ only in the kind and the function passed here; the rules for
    // size queries and for ending the operation are shared.
    return finishOperation(call, handle, Operation::Kind::sign, &sign, data, dataLength, signature, signatureLength);
}

// As with decryption, signing takes all its data in one call.
CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return unsupported("C_SignUpdate"); }
CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return unsupported("C_SignFinal"); }
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return unsupported("C_SignRecoverInit");
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_SignRecover");
}
// Verification is not offered; a caller has to check signatures itself with the public key.
CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return unsupported("C_VerifyInit"); }
CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return unsupported("C_Verify"); }
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return unsupported("C_VerifyUpdate"); }
CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return unsupported("C_VerifyFinal"); }
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return unsupported("C_VerifyRecoverInit");
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_VerifyRecover");
}
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_DigestEncryptUpdate");
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_DecryptDigestUpdate");
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_SignEncryptUpdate");
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_DecryptVerifyUpdate");
}
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return unsupported("C_GenerateKey");
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                        CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                        CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    ptt_call call = newCall("C_GenerateKeyPair");
    call.session = handle;
    if (mechanism) call.mechanism = mechanism->mechanism;
    logTemplate(call, publicTemplate, publicCount);
    // Both templates go into the same record, before any check, so the log shows what was asked
    // for even when generation is refused.
    logTemplate(call, privateTemplate, privateCount, true);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (!mechanism || !publicKey || !privateKey) return CKR_ARGUMENTS_BAD;
        // Each template may be null only together with a count of 0, as fromTemplate is about to
        // read both.
        if ((!publicTemplate && publicCount > 0) || (!privateTemplate && privateCount > 0)) return CKR_ARGUMENTS_BAD;
        const Mechanism* entry = findMechanism(mechanism->mechanism);
        if (!entry || !(entry->flags & CKF_GENERATE_KEY_PAIR) || !token->offersMechanism(entry->type))
            return CKR_MECHANISM_INVALID;
        Attributes publicValues = Attributes::fromTemplate(publicTemplate, publicCount);
        Attributes privateValues = Attributes::fromTemplate(privateTemplate, privateCount);
        // Generation works on the two attribute sets in place, starting from what the templates
        // supplied. A failure here has stored nothing yet.
        if (CK_RV rv = generateKeyPair(entry->type, publicValues, privateValues)) return rv;
        applyObjectDefaults(publicValues, false);
        applyObjectDefaults(privateValues, false);
        // Both halves are checked before either is added, so a refused private key does not leave
        // a lone public key behind. With a typical private key and nobody logged in, the second
        // check is the one that fails.
        if (CK_RV rv = checkWritable(*session, *token, publicValues)) return rv;
        if (CK_RV rv = checkWritable(*session, *token, privateValues)) return rv;
        *publicKey = addObject(*token, handle, std::move(publicValues));
        *privateKey = call.object = addObject(*token, handle, std::move(privateValues));
        return CKR_OK;
    });
}

CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return unsupported("C_WrapKey");
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                  CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return unsupported("C_UnwrapKey");
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                  CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    ptt_call call = newCall("C_DeriveKey");
    call.session = handle;
    if (mechanism) call.mechanism = mechanism->mechanism;
    logTemplate(call, attributes, count);
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        // All pointers are checked together, before the mechanism is read through its pointer.
        if (!mechanism || !key || (!attributes && count > 0)) return CKR_ARGUMENTS_BAD;
        const Mechanism* entry = findMechanism(mechanism->mechanism);
        if (!entry || !(entry->flags & CKF_DERIVE) || !token->offersMechanism(entry->type)) return CKR_MECHANISM_INVALID;
        // The base key is looked up only after the mechanism is accepted, so a bad mechanism is
        // reported first when both are wrong.
        Object* base = visibleObject(*token, baseKey);
        if (!base) return CKR_KEY_HANDLE_INVALID;
        if (!entry->takes(base->attributes.ulong(CKA_KEY_TYPE).value_or(kNoKey)) ||
            base->attributes.ulong(CKA_CLASS) != CKO_PRIVATE_KEY)
            return CKR_KEY_TYPE_INCONSISTENT;
        if (!base->attributes.flag(CKA_DERIVE)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        auto* parameter = static_cast<const unsigned char*>(mechanism->pParameter);
        Bytes parameterBytes = parameter ? Bytes(parameter, parameter + mechanism->ulParameterLen) : Bytes{};
        DerivedKey derived;
        // The shared secret and the hints about the new key come back in derived; the template
        // plays no part until this has succeeded.
        if (CK_RV rv = deriveKey(entry->type, parameterBytes, base->attributes, derived)) return rv;
        // A reference and not a copy: the resize below shortens derived.value itself, which is
        // then moved into the new object.
        Bytes& secret = derived.value;
        Attributes values = Attributes::fromTemplate(attributes, count);
        // A requested length keeps the leading bytes: of a 32-byte secret and a length of 16, the
        // first 16 remain. A longer request is refused, because resize would pad it with zero
        // bytes. Without the attribute the whole secret is used.
        if (auto length = values.ulong(CKA_VALUE_LEN)) {
            if (*length > secret.size()) return CKR_TEMPLATE_INCONSISTENT;
            secret.resize(*length);
        }
        values.setDefault(CKA_CLASS, ulongBytes(CKO_SECRET_KEY));
        values.setDefault(CKA_KEY_TYPE, ulongBytes(derived.keyType));
        // These two are filled in before applyObjectDefaults runs, so that a readable result gets
        // its own choice and not the general one.
        if (derived.readable) {
            values.setDefault(CKA_SENSITIVE, flagBytes(false));
            values.setDefault(CKA_EXTRACTABLE, flagBytes(true));
        }
        // Set without regard to the template, so a caller cannot supply its own CKA_VALUE in place
        // of the derived one.
        values.set(CKA_VALUE, std::move(secret));
        // A derived key was not generated on the token, so the flag is false whatever the template
        // says.
        values.setBool(CKA_LOCAL, false);
        applyObjectDefaults(values, false);
        // The check comes after the defaults because it depends on CKA_TOKEN and CKA_PRIVATE. If
        // it fails, the derived secret is dropped and no object exists.
        if (CK_RV rv = checkWritable(*session, *token, values)) return rv;
        *key = call.object = addObject(*token, handle, std::move(values));
        return CKR_OK;
    });
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG) {
    ptt_call call = newCall("C_SeedRandom");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        // The session is checked first, so a bad handle gives its own error and not the refusal of
        // seeding.
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        return CKR_RANDOM_SEED_NOT_SUPPORTED;
    });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR buffer, CK_ULONG length) {
    ptt_call call = newCall("C_GenerateRandom");
    call.session = handle;
    return run(call, [&]() -> CK_RV {
        Session* session;
        Token* token;
        if (CK_RV rv = module().findSession(handle, session, token)) return rv;
        if (!buffer && length > 0) return CKR_ARGUMENTS_BAD;
        const Bytes& pattern = token->randomPattern();
        // A token without a pattern gives real random bytes. The test also protects the loop
        // below, where an empty pattern would mean a division by zero.
        if (pattern.empty()) return randomBytes(buffer, length);
        // The pattern is repeated to fill the buffer, which makes the output predictable for
        // tests: 3 pattern bytes and a length of 7 give bytes 0, 1, 2, 0, 1, 2, 0. It starts from
        // the beginning in each call.
        for (CK_ULONG i = 0; i < length; ++i) buffer[i] = pattern[i % pattern.size()];
        return CKR_OK;
    });
}

// A leftover from parallel sessions, which C_OpenSession refuses. The answer is fixed, so the
// session handle is not looked at.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    ptt_call call = newCall("C_GetFunctionStatus");
    return run(call, [] { return CKR_FUNCTION_NOT_PARALLEL; });
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    ptt_call call = newCall("C_CancelFunction");
    return run(call, [] { return CKR_FUNCTION_NOT_PARALLEL; });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR) {
    ptt_call call = newCall("C_WaitForSlotEvent");
    call.flags = flags;
    // Does not go through run(): a blocking wait that kept the mutex would stop the very calls
    // that insert or remove a token and so end the wait.
    return module().waitForSlotEvent(call, flags, slot);
}

}  // extern "C"

namespace TestToken {
namespace {

// The entries are matched to the structure's members by position, so their order must follow the
// header's; a swap of two functions with the same signature would compile unnoticed. The fourth
// function is getFunctionList, since the exported C_GetFunctionList belongs to the build variant.
CK_FUNCTION_LIST kFunctionList = {
    {2, 40},
    C_Initialize, C_Finalize, C_GetInfo, getFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit,
    C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate, C_DecryptVerifyUpdate, C_GenerateKey,
    C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus,
    C_CancelFunction, C_WaitForSlotEvent,
};

}  // namespace

// Gives the list's address without a dispatch, so using it leaves no trace in the call log.
CK_FUNCTION_LIST* standardFunctionList() { return &kFunctionList; }

// Passes false to dispatch because an application needs this list to find C_Initialize in the
// first place. The call is still logged and open to injected faults.
CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    ptt_call call = newCall("C_GetFunctionList");
    return module().dispatch(call, false, [&]() -> CK_RV {
        if (!list) return CKR_ARGUMENTS_BAD;
        *list = &kFunctionList;
        return CKR_OK;
    });
}

}  // namespace TestToken
