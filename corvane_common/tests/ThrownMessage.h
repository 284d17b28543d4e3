#pragma once

#include <gtest/gtest.h>

#include <string>

namespace CorvaneTest {

// The what() text of the Exception that call throws; a test failure when it throws nothing
// or something else.
template <typename Exception, typename Call>
std::string thrownMessage(Call&& call)
{
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return {};
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

}  // namespace CorvaneTest
