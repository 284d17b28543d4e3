#pragma once

// OpenSSL's ENGINE_init, interposed in this test binary so a test can make the next engine
// start fail; every other call passes through to libcrypto.

namespace CorvaneTest {

void failNextEngineInit();

}  // namespace CorvaneTest
