/*
 * When its site is the armed one, branches on the low bit of each byte given, counting set bits in
 * a volatile that keeps the branches real.
 */
#include "taint_probe.h"

#ifdef GOST_TAINT_PROBES

namespace gost::taint {
namespace {

Site armed = Site::none;
volatile unsigned branchesTaken = 0;

}  // namespace

void arm(Site site)
{
    armed = site;
}

__attribute__((noinline)) void branchOn(Site site, const uint8_t* value, size_t len)
{
    if (site != armed) {
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        if (value[i] & 1) {
            branchesTaken = branchesTaken + 1;
        }
    }
}

}  // namespace gost::taint

#endif
