// The standard function list, and helpers the vendor lists share with it.
#pragma once

#include "Module.h"

namespace TestToken {

CK_FUNCTION_LIST* standardFunctionList();
CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_STATE sessionState(const Session& session, const Token& token);

}  // namespace TestToken
