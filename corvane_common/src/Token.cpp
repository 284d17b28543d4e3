#include "corvane/Token.h"

#include "corvane/Exceptions.h"
#include "utils/Translations.h"

namespace Corvane {

// The optional's copy of the password is wiped when it goes, on either way out.
SecureString requireStrongPassword(const Token& token, const ObjectId& id)
{
    std::optional<SecureString> password = token.readStrongPassword(id);
    if (!password)
        throw NoStrongPasswordFound(translateText("No strong password object found on token"));
    return std::move(*password);
}

} // namespace Corvane
