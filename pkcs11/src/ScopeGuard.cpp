/*
 * Runs an action and prints its exception to std::cerr, since one escaping a noexcept function
 * would end the program.
 */
#include "kestova/pkcs11/ScopeGuard.h"

#include <exception>
#include <iostream>

namespace kestova::pkcs11 {

void runReportingFailure(const std::function<void()>& action) noexcept
{
    try {
        action();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    } catch (...) {
        std::cerr << "An error occured in scope guard\n";
    }
}

}  // namespace kestova::pkcs11
