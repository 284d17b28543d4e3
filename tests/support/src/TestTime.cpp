/*
 * Gives callers the value of CORVANE_TEST_TIME_SCALE through a plain function.
 */
#include "testsupport/TestTime.h"

namespace TestSupport {

int testTimeScale()
{
    return CORVANE_TEST_TIME_SCALE;
}

}  // namespace TestSupport
