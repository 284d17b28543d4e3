#pragma once

#include "corvane/Application.h"
#include "corvane/details/ApplicationImpl.h"

#include <memory>

namespace CorvaneTest {

// The application object for the test's life: it starts OpenSSL with the GOST engine as default.
class StartedApplication {
public:
    StartedApplication() { Corvane::Application::setInstance(std::make_unique<Corvane::details::ApplicationImpl>()); }
    ~StartedApplication() { Corvane::Application::release(); }
    StartedApplication(const StartedApplication&) = delete;
    StartedApplication& operator=(const StartedApplication&) = delete;
};

} // namespace CorvaneTest
