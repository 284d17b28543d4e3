// The module's whole state: slots with their tokens, sessions, slot events, the call log.
// One mutex guards all of it; every entry point runs under it except the slot-event wait,
// which waits on the condition variable.
#pragma once

#include "CallRecorder.h"
#include "StateDirectory.h"
#include "Token.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace TestToken {

struct Operation {
    enum class Kind { none, sign, decrypt, digest } kind = Kind::none;
    CK_MECHANISM_TYPE mechanism = 0;
    Bytes parameter;
    CK_OBJECT_HANDLE key = 0;
};

struct Session {
    CK_SLOT_ID slot;
    CK_FLAGS flags;
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;  // handles not yet returned by C_FindObjects
    Operation operation;
};

class Module {
public:
    static Module& instance();

    // Runs an entry point under the mutex: injected faults, the initialisation check, the body,
    // saving changed tokens and the call log. Exceptions of the body become return codes.
    CK_RV dispatch(ptt_call& call, bool needsInitialization, const std::function<CK_RV()>& body);

    CK_RV initialize(CK_VOID_PTR args);
    CK_RV finalize(ptt_call& call);
    CK_RV waitForSlotEvent(ptt_call& call, CK_FLAGS flags, CK_SLOT_ID_PTR slot);

    // Under the mutex.
    bool initialized() const { return initialized_; }
    CK_ULONG slotCount() const { return slots_.size(); }
    Token* token(CK_SLOT_ID slot);
    CK_RV findSession(CK_SESSION_HANDLE handle, Session*& session, Token*& token);
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot, CK_FLAGS flags);
    void closeSession(CK_SESSION_HANDLE handle);
    void closeAllSessions(CK_SLOT_ID slot);
    const std::map<CK_SESSION_HANDLE, Session>& sessions() const { return sessions_; }
    CK_OBJECT_HANDLE newObjectHandle() { return nextObject_++; }
    Token::HandleSource handleSource() {
        return [this] { return newObjectHandle(); };
    }

    // Token changes, from the control interface and the state directory; both post slot events.
    void setSlotCount(CK_ULONG count);
    void insertToken(CK_SLOT_ID slot, Token token);
    void removeToken(CK_SLOT_ID slot);
    void reset();

    CallRecorder& recorder() { return recorder_; }
    std::mutex& mutex() { return mutex_; }

private:
    Module() = default;
    void postEvent(CK_SLOT_ID slot);
    void saveChangedTokens();

    std::mutex mutex_;
    std::condition_variable changed_;  // slot events, finalisation, waiters leaving
    bool initialized_ = false;
    std::vector<std::optional<Token>> slots_ = std::vector<std::optional<Token>>(2);
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    std::deque<CK_SLOT_ID> events_;
    unsigned waiters_ = 0;
    CK_SESSION_HANDLE nextSession_ = 1;
    CK_OBJECT_HANDLE nextObject_ = 1;
    CallRecorder recorder_;
    StateDirectory stateDirectory_;
};

}  // namespace TestToken
