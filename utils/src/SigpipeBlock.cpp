#include "SigpipeBlock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

sigset_t sigpipeOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

SigpipeBlock::SigpipeBlock()
{
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    const sigset_t block = sigpipeOnly();
    pthread_sigmask(SIG_BLOCK, &block, &previousMask_);
}

SigpipeBlock::~SigpipeBlock()
{
    // Only a SIGPIPE that our own writes raised is consumed; one that was pending before stays.
    if (!wasPending_) {
        const sigset_t set = sigpipeOnly();
        const timespec noWait{0, 0};
        while (sigtimedwait(&set, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}
