#pragma once

#include <functional>
#include <utility>

namespace kestova::pkcs11 {

// Runs an action; an exception it throws is written to the standard error stream and dropped.
void runReportingFailure(const std::function<void()>& action) noexcept;

// Runs an action when the scope is left, however it is left, reporting its failure as above.
class ScopeGuard {
public:
    explicit ScopeGuard(std::function<void()> action) : action_(std::move(action)) {}
    ~ScopeGuard() { runReportingFailure(action_); }
    ScopeGuard(const ScopeGuard&) = delete;  // the action runs once
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::function<void()> action_;
};

}  // namespace kestova::pkcs11
