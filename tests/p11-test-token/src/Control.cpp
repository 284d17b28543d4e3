// The control interface for tests (p11testtoken/p11_test_token.h).
#include "Module.h"

#include <cstring>
#include <exception>

namespace TestToken {
namespace {

// Each thread sees only its own last failure. A later success leaves the text in place, so it
// means something only right after a -1.
thread_local std::string gLastError;

Module& module() { return Module::instance(); }

// Runs a control operation under the module's mutex; failures become -1 and a text.
template <class Body>
int control(Body body) {
    // Held until the body has finished, so a body must not call another function of this interface
    // that takes the same mutex.
    std::lock_guard lock(module().mutex());
    try {
        body();
        return 0;
    } catch (const std::exception& error) {
        gLastError = error.what();
        return -1;
    }
}

// Throws for an empty slot, so it belongs inside a control() body, which holds the mutex and turns
// the exception into -1.
Token& tokenOf(unsigned long slot) {
    Token* token = module().token(slot);
    if (!token) throw std::invalid_argument("no token in slot " + std::to_string(slot));
    return *token;
}

int reset() {
    return control([] { module().reset(); });
}

int setSlotCount(unsigned long count) {
    return control([&] { module().setSlotCount(count); });
}

int insertToken(unsigned long slot, const char* json) {
    return control([&] {
        // The slot number is checked before the slot is looked at. A null json stands for "{}".
        if (slot >= module().slotCount()) throw std::invalid_argument("no slot " + std::to_string(slot));
        if (module().token(slot)) throw std::invalid_argument("slot " + std::to_string(slot) + " holds a token");
        module().insertToken(slot, Token::fromJson(nlohmann::json::parse(json ? json : "{}"), module().handleSource()));
    });
}

int removeToken(unsigned long slot) {
    return control([&] {
        // Called only for its exception when the slot holds no token.
        tokenOf(slot);
        module().removeToken(slot);
    });
}

// Works in two steps: a null buffer asks for the size, a second call fetches the text. The size
// includes the final zero, so ten characters report 11, and it is set even when the buffer proves
// too small.
int getToken(unsigned long slot, char* buffer, unsigned long* length) {
    return control([&] {
        if (!length) throw std::invalid_argument("length must not be null");
        std::string text = tokenOf(slot).toJson().dump(2);
        unsigned long capacity = *length;
        *length = text.size() + 1;
        if (!buffer) return;
        if (capacity < text.size() + 1) throw std::invalid_argument("buffer too small");
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    });
}

int addObject(unsigned long slot, const char* json, unsigned long* handle) {
    return control([&] {
        Token& token = tokenOf(slot);
        // A null json becomes an empty text, which the parser rejects, so the call returns -1.
        Attributes attributes = Attributes::fromJson(nlohmann::json::parse(json ? json : ""));
        applyObjectDefaults(attributes, true);
        CK_OBJECT_HANDLE added = module().newObjectHandle();
        // Read before the attributes are moved into the object below. Only an object with
        // CKA_TOKEN set marks the token as changed.
        token.dirty = token.dirty || attributes.flag(CKA_TOKEN);
        token.objects().emplace(added, Object{std::move(attributes)});
        if (handle) *handle = added;
    });
}

int failCall(const char* function, unsigned long nth, unsigned long rv) {
    return control([&] {
        if (!function) throw std::invalid_argument("function must not be null");
        module().recorder().addFault(function, nth, rv);
    });
}

void clearFaults() {
    control([] { module().recorder().clearFaults(); });
}

unsigned long callCount() {
    std::lock_guard lock(module().mutex());
    return module().recorder().calls().size();
}

// Copies the entry while the mutex is held. Index 0 is the oldest call still kept, so indexes
// shift once the full log drops entries.
int getCall(unsigned long index, ptt_call* call) {
    return control([&] {
        const auto& calls = module().recorder().calls();
        if (!call || index >= calls.size()) throw std::invalid_argument("no call " + std::to_string(index));
        *call = calls[index];
    });
}

unsigned long countCalls(const char* function) {
    std::lock_guard lock(module().mutex());
    unsigned long count = 0;
    for (const auto& call : module().recorder().calls()) count += function && std::strcmp(call.function, function) == 0;
    return count;
}

void clearCallLog() {
    control([] { module().recorder().clearCalls(); });
}

// The pointer is good until the next failure on the same thread replaces the text, or the thread
// ends.
const char* lastError() { return gLastError.c_str(); }

// Filled by position, so the order must follow the members of ptt_control_api.
const ptt_control_api kControlApi = {
    reset,       setSlotCount, insertToken, removeToken, getToken,     addObject, failCall,
    clearFaults, callCount,    getCall,     countCalls,  clearCallLog, lastError,
};

}  // namespace
}  // namespace TestToken

extern "C" __attribute__((visibility("default"))) const ptt_control_api* ptt_get_control_api(void) {
    return &TestToken::kControlApi;
}
