#pragma once

#include "kestova/pkcs11/Cryptoki.h"

#include <memory>
#include <mutex>

namespace Corvane::details {

// The one task mutex of a token in the process. PKCS#11 log-in state belongs to the process and
// the token, not to a session or a token object, so every token object of one slot of one loaded
// library shares it. It lives as long as a token object holds it.
std::shared_ptr<std::recursive_mutex> tokenTaskMutex(const void* libraryHandle, CK_SLOT_ID slot);

}  // namespace Corvane::details
