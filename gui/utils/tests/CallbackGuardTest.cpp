/*
 * Checks that Gui::runGuarded lets no exception escape, logs each as an error and runs the failure
 * handler when the body threw but not otherwise.
 */
#include "CallbackGuard.h"

#include "CapturingLogger.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(CallbackGuard, ExceptionIsLoggedAndReportedInsteadOfEscaping)
{
    auto log = CapturingLogger::install();
    bool failed = false;
    Gui::runGuarded("prompt handler", [] { throw std::runtime_error("boom"); }, [&] { failed = true; });
    EXPECT_TRUE(failed);
    ASSERT_EQ(log->error.size(), 1u);
    EXPECT_EQ(log->error[0], "Exception in prompt handler: boom");
    // An int is not a std::exception, so no message text can be had; without a failure handler the
    // log entry is still required.
    Gui::runGuarded("slot", [] { throw 42; });
    EXPECT_EQ(log->error.back(), "Exception in slot: unknown exception");
}

TEST(CallbackGuard, BodyWithoutExceptionDoesNotReportFailure)
{
    auto log = CapturingLogger::install();
    bool ran = false, failed = false;
    Gui::runGuarded("handler", [&] { ran = true; }, [&] { failed = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(log->error.empty());
}

}  // namespace
