// The call log and the injected faults of the control interface.
#pragma once

#include "p11testtoken/p11_test_token.h"

#include "Pkcs11.h"

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace TestToken {

class CallRecorder {
public:
    // The result injected for this call of the function, if any; counts the call.
    std::optional<CK_RV> injectedResult(const std::string& function);
    void addFault(const std::string& function, unsigned long nth, CK_RV rv);
    void clearFaults() { faults_.clear(); }

    void record(const ptt_call& call);
    const std::deque<ptt_call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    struct Fault {
        unsigned long callsLeft;  // calls before the failing one; unused for a permanent fault
        bool permanent;
        CK_RV rv;
    };
    std::multimap<std::string, Fault> faults_;
    std::deque<ptt_call> calls_;
};

// A log entry for a call of the named function, with every optional field empty.
ptt_call newCall(const char* function);
void logTemplate(ptt_call& call, const CK_ATTRIBUTE* attributes, CK_ULONG count, bool privateTemplate = false);

}  // namespace TestToken
