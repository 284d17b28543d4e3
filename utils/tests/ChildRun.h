#pragma once

#include <functional>
#include <string>

namespace UtilsTest {

// Runs the body in a forked child (for changes of environment, locale or user id that must not
// reach the test process) and returns the text it returned, or "exception: <what>" if it threw.
std::string runInChild(const std::function<std::string()>& body);

}  // namespace UtilsTest
