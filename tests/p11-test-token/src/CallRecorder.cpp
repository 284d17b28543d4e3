/*
 * Keeps a bounded log of calls and decides which calls get an injected result. A fault for the nth
 * call counts down with each injectedResult call and is erased once it fires; one added with nth 0
 * stays until the faults are cleared.
 */
#include "CallRecorder.h"

#include <algorithm>
#include <cstring>

namespace TestToken {
namespace {

// Enough for every test; a long end-to-end run keeps its latest calls only.
constexpr std::size_t kMaxCalls = 100000;

}  // namespace

std::optional<CK_RV> CallRecorder::injectedResult(const std::string& function) {
    std::optional<CK_RV> result;
    auto [it, end] = faults_.equal_range(function);
    while (it != end) {
        Fault& fault = it->second;
        // With nth 3, callsLeft starts at 2 and the third call finds 0.
        bool fires = fault.permanent || fault.callsLeft-- == 0;
        // The first firing fault gives the result, but the loop goes on so that the others count
        // this call too.
        if (fires && !result) result = fault.rv;
        it = fires && !fault.permanent ? faults_.erase(it) : std::next(it);
    }
    return result;
}

void CallRecorder::addFault(const std::string& function, unsigned long nth, CK_RV rv) {
    faults_.emplace(function, Fault{nth == 0 ? 0 : nth - 1, nth == 0, rv});
}

void CallRecorder::record(const ptt_call& call) {
    if (calls_.size() >= kMaxCalls) calls_.pop_front();
    calls_.push_back(call);
}

ptt_call newCall(const char* function) {
    ptt_call call{};
    std::strncpy(call.function, function, sizeof call.function - 1);
    call.mechanism = PTT_CALL_NO_MECHANISM;
    return call;
}

void logTemplate(ptt_call& call, const CK_ATTRIBUTE* attributes, CK_ULONG count, bool privateTemplate) {
    unsigned long& logged = privateTemplate ? call.private_attribute_count : call.attribute_count;
    unsigned long* types = privateTemplate ? call.private_attribute_types : call.attribute_types;
    // Logs the full count, which can exceed the number of types stored.
    logged = count;
    if (!attributes) return;
    for (CK_ULONG i = 0; i < std::min<CK_ULONG>(count, PTT_CALL_MAX_ATTRIBUTES); ++i) types[i] = attributes[i].type;
}

}  // namespace TestToken
