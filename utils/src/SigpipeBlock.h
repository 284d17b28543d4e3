#pragma once

#include <signal.h>

// While alive, a write into a pipe whose reader is gone fails with EPIPE instead of killing the
// process: SIGPIPE is blocked for the calling thread, and a SIGPIPE raised meanwhile is consumed
// before the previous signal mask comes back.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t previousMask_;
    bool wasPending_ = false;
};
