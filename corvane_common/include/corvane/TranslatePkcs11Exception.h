#pragma once

namespace Corvane {

// Call only from inside a catch block. Rethrows the exception in flight: a wrapper exception of a
// failure the user can act on (token gone, wrong or blocked PIN, refused new PIN, too many sessions,
// write protection, token fault) becomes the matching product exception with a translated text;
// anything else propagates unchanged.
[[noreturn]] void translatePkcs11Exception();

}  // namespace Corvane
