/*
 * Holds the state of the token module, its slots, sessions and pending slot events, behind one
 * mutex. Calls run through a common frame that takes the mutex, applies injected results, turns
 * exceptions into return codes, saves changed tokens and records the call. Waiting for a slot
 * event has its own path, because it must release the mutex while it sleeps. A watcher on the
 * state directory feeds outside changes of token files into the same slots. Finalising ends the
 * sessions, then stops the watcher and lets the waiters leave.
 */
#include "Module.h"

#include <openssl/crypto.h>

#include <iostream>

namespace TestToken {

namespace {

// Gives back OpenSSL's state of the calling thread (its error queue, its random generator) when it
// goes out of scope. The watcher thread may outlive OPENSSL_cleanup, since applications clean
// OpenSSL up before they finalise their modules, and then OpenSSL can no longer free that state
// when the thread ends.
struct ThreadStateOfOpenssl {
    ThreadStateOfOpenssl() = default;
    ThreadStateOfOpenssl(const ThreadStateOfOpenssl&) = delete;
    ThreadStateOfOpenssl& operator=(const ThreadStateOfOpenssl&) = delete;
    // Acts on the calling thread only, so the object has to live in the thread that used OpenSSL.
    ~ThreadStateOfOpenssl() { OPENSSL_thread_stop(); }
};

}  // namespace

Module& Module::instance() {
    static Module module;
    return module;
}

CK_RV Module::dispatch(ptt_call& call, bool needsInitialization, const std::function<CK_RV()>& body) {
    std::lock_guard lock(mutex_);
    CK_RV rv;
    // An injected result wins over the initialisation check, and the body does not run.
    if (auto injected = recorder_.injectedResult(call.function)) {
        rv = *injected;
        call.injected = 1;
    } else if (needsInitialization && !initialized_) {
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    } else {
        // Callers behind the C interface cannot catch C++ exceptions. bad_alloc comes first
        // because it is itself a std::exception.
        try {
            rv = body();
        } catch (const std::bad_alloc&) {
            rv = CKR_HOST_MEMORY;
        } catch (const std::exception& error) {
            std::cerr << "p11-test-token: " << call.function << ": " << error.what() << "\n";
            rv = CKR_GENERAL_ERROR;
        }
    }
    // Runs after failed calls too, since a body may change a token before it fails.
    saveChangedTokens();
    call.rv = rv;
    recorder_.record(call);
    return rv;
}

CK_RV Module::initialize(CK_VOID_PTR args) {
    ptt_call call = newCall("C_Initialize");
    CK_RV rv = dispatch(call, false, [&]() -> CK_RV {
        if (initialized_) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (args) {
            auto* init = static_cast<CK_C_INITIALIZE_ARGS*>(args);
            if (init->pReserved) return CKR_ARGUMENTS_BAD;
            bool someMutex = init->CreateMutex || init->DestroyMutex || init->LockMutex || init->UnlockMutex;
            bool allMutex = init->CreateMutex && init->DestroyMutex && init->LockMutex && init->UnlockMutex;
            // PKCS#11 wants the four mutex callbacks given together or not at all.
            if (someMutex && !allMutex) return CKR_ARGUMENTS_BAD;
            call.flags = init->flags;
        }
        if (stateDirectory_.open()) {
            slots_.assign(stateDirectory_.slotCount().value_or(2), std::nullopt);
            for (auto& [slot, text] : stateDirectory_.readTokens()) {
                // With two slots, a file for slot 2 is reported and skipped.
                if (slot >= slots_.size()) {
                    std::cerr << "p11-test-token: no slot " << slot << " for its token file\n";
                    continue;
                }
                slots_[slot] = Token::fromJson(nlohmann::json::parse(text), handleSource());
            }
        }
        events_.clear();
        // Set last: a token file that does not parse throws above, and the module stays
        // uninitialised.
        initialized_ = true;
        return CKR_OK;
    });
    // Started after dispatch has released the mutex, which the callback takes for itself.
    if (rv == CKR_OK && stateDirectory_.active()) {
        stateDirectory_.startWatching([this](CK_SLOT_ID slot, bool wentAway) {
            // Declared before the lock, so it is destroyed after the mutex is released.
            const ThreadStateOfOpenssl releasedAfterTheChange;
            std::lock_guard lock(mutex_);
            if (!initialized_ || slot >= slots_.size()) return;
            if (wentAway) stateDirectory_.forgetOwnWrite(slot);
            auto change = stateDirectory_.outsideChange(slot);
            // Two levels of optional: an empty outer one means nothing to do, an empty inner one
            // that the token is gone.
            if (!change) return;
            const std::optional<std::string>& text = *change;
            if (!text && !slots_[slot]) return;
            try {
                std::optional<Token> token;
                // Parsed before the old token is removed, so a malformed file leaves the present
                // token and its sessions alone.
                if (text) token = Token::fromJson(nlohmann::json::parse(*text), handleSource());
                if (slots_[slot]) removeToken(slot);
                if (token) insertToken(slot, std::move(*token));
            } catch (const std::exception& error) {
                std::cerr << "p11-test-token: token file of slot " << slot << " ignored: " << error.what() << "\n";
            }
        });
    }
    return rv;
}

CK_RV Module::finalize(ptt_call& call) {
    CK_RV rv = dispatch(call, true, [&]() -> CK_RV {
        // Cleared first, so that waiters woken below see it and postEvent adds nothing more.
        initialized_ = false;
        for (CK_SLOT_ID slot = 0; slot < slots_.size(); ++slot) closeAllSessions(slot);
        events_.clear();
        changed_.notify_all();
        return CKR_OK;
    });
    if (rv != CKR_OK) return rv;
    // Outside the mutex: the watcher takes it, and the waiters need it to leave.
    stateDirectory_.stop();
    std::unique_lock lock(mutex_);
    // Returns only once the last waiter has left waitForSlotEvent.
    changed_.wait(lock, [this] { return waiters_ == 0; });
    return rv;
}

CK_RV Module::waitForSlotEvent(ptt_call& call, CK_FLAGS flags, CK_SLOT_ID_PTR slot) {
    std::unique_lock lock(mutex_);
    CK_RV rv = CKR_OK;
    if (auto injected = recorder_.injectedResult(call.function)) {
        rv = *injected;
        call.injected = 1;
    } else if (!initialized_) {
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    } else if (!slot) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (events_.empty() && (flags & CKF_DONT_BLOCK)) {
        rv = CKR_NO_EVENT;
    } else {
        ++waiters_;
        // The condition is tested again after each wake-up, because another waiter may have taken
        // the event first.
        changed_.wait(lock, [this] { return !events_.empty() || !initialized_; });
        --waiters_;
        if (!initialized_) {
            rv = CKR_CRYPTOKI_NOT_INITIALIZED;
            // finalize waits on the same condition variable for waiters_ to reach zero.
            changed_.notify_all();
        } else {
            *slot = events_.front();
            events_.pop_front();
            call.slot = *slot;
        }
    }
    call.rv = rv;
    recorder_.record(call);
    return rv;
}

Token* Module::token(CK_SLOT_ID slot) {
    if (slot >= slots_.size() || !slots_[slot]) return nullptr;
    return &*slots_[slot];
}

// A known session whose token is gone gives CKR_DEVICE_REMOVED, an unknown handle
// CKR_SESSION_HANDLE_INVALID.
CK_RV Module::findSession(CK_SESSION_HANDLE handle, Session*& session, Token*& token) {
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return CKR_SESSION_HANDLE_INVALID;
    session = &it->second;
    token = this->token(session->slot);
    return token ? CKR_OK : CKR_DEVICE_REMOVED;
}

CK_SESSION_HANDLE Module::openSession(CK_SLOT_ID slot, CK_FLAGS flags) {
    CK_SESSION_HANDLE handle = nextSession_++;
    sessions_.emplace(handle, Session{slot, flags, false, {}, {}});
    return handle;
}

void Module::closeSession(CK_SESSION_HANDLE handle) {
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return;
    CK_SLOT_ID slot = it->second.slot;
    // Erased before the loop below, which then counts only the remaining sessions.
    sessions_.erase(it);
    Token* token = this->token(slot);
    if (!token) return;
    // Objects owned by the session go with it. Closing the last session of a token also logs out.
    std::erase_if(token->objects(), [handle](const auto& entry) { return entry.second.owner == handle; });
    bool lastOfToken = true;
    for (const auto& [other, session] : sessions_) lastOfToken = lastOfToken && session.slot != slot;
    if (lastOfToken) token->logout();
}

void Module::closeAllSessions(CK_SLOT_ID slot) {
    // Handles are collected first, because closeSession erases from the map being walked.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& [handle, session] : sessions_)
        if (session.slot == slot) handles.push_back(handle);
    for (CK_SESSION_HANDLE handle : handles) closeSession(handle);
}

void Module::postEvent(CK_SLOT_ID slot) {
    if (!initialized_) return;
    for (CK_SLOT_ID pending : events_)
        if (pending == slot) return;
    // A slot is queued once: removing and inserting a token before anyone looks gives one event.
    events_.push_back(slot);
    changed_.notify_all();
}

void Module::setSlotCount(CK_ULONG count) {
    // Going from 3 slots to 1 removes the tokens of slots 1 and 2 before the vector shrinks.
    for (CK_SLOT_ID slot = count; slot < slots_.size(); ++slot)
        if (slots_[slot]) removeToken(slot);
    slots_.resize(count);
}

void Module::insertToken(CK_SLOT_ID slot, Token token) {
    slots_.at(slot) = std::move(token);
    postEvent(slot);
}

void Module::removeToken(CK_SLOT_ID slot) {
    // Must come before the token is dropped, since closeSession still works on its objects and
    // login.
    closeAllSessions(slot);
    slots_.at(slot).reset();
    postEvent(slot);
}

// Posts no events and leaves initialized_ as it is.
void Module::reset() {
    sessions_.clear();
    slots_.assign(2, std::nullopt);
    events_.clear();
    recorder_.clearFaults();
    recorder_.clearCalls();
}

void Module::saveChangedTokens() {
    for (CK_SLOT_ID slot = 0; slot < slots_.size(); ++slot) {
        if (!slots_[slot] || !slots_[slot]->dirty) continue;
        // Cleared even without an active state directory, where nothing is written.
        slots_[slot]->dirty = false;
        if (stateDirectory_.active()) stateDirectory_.save(slot, slots_[slot]->toJson().dump(2));
    }
}

}  // namespace TestToken
