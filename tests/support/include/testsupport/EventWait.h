#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace TestSupport {

// Keeps Qt's events flowing until the condition holds. The result fails once the limit, scaled for
// the tree, has passed, so the caller's EXPECT_TRUE/ASSERT_TRUE fails the test: Qt's own QTRY_
// macros report to QTest, which a GoogleTest binary never runs, and would let a time-out pass
// unseen. Header only: the Qt tests have Qt already, the test support library need not link Qt.
inline testing::AssertionResult waitFor(const std::function<bool()>& condition,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const std::chrono::milliseconds scaled = scaledLimit(limit);
    const QDeadlineTimer deadline(scaled);
    while (!condition()) {
        if (deadline.hasExpired())
            return testing::AssertionFailure() << "the condition did not hold within " << scaled.count() << " ms";
        QTest::qWait(10);
    }
    return testing::AssertionSuccess();
}

}  // namespace TestSupport
