// Loads the engine the way the application object does, and helpers for EVP tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <openssl/engine.h>
#include <openssl/err.h>

#include "kvengine/kv_engine.h"

namespace EngineTest {

using Bytes = std::vector<unsigned char>;

// Gives each test a freshly loaded, initialised engine that is also OpenSSL's default.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ERR_clear_error();
        ASSERT_EQ(kv_eng_load_engine(), 1);
        engine = kv_eng_get0_engine();
        ASSERT_EQ(ENGINE_init(engine), 1);
        // Leaving out RAND keeps the engine from becoming the default source of random numbers.
        ASSERT_EQ(ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND), 1);
    }

    void TearDown() override
    {
        // The functional reference must go before the unload, which reports failure while
        // references remain. A test that leaks an engine reference therefore fails here.
        ENGINE_finish(engine);
        EXPECT_EQ(kv_eng_unload_engine(), 1);
    }

    ENGINE *engine = nullptr;
};

inline Bytes randomBytes(std::mt19937 &random, size_t length)
{
    Bytes bytes(length);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// Split points that cut `length` bytes into random pieces (ending with `length`).
inline std::vector<size_t> randomSplits(std::mt19937 &random, size_t length)
{
    std::vector<size_t> cuts;
    size_t at = 0;
    while (at < length) {
        // A step may be 0, which repeats a cut and makes an empty piece. For length 100, steps 60,
        // 0 and 70 give the cuts 60, 60 and 100.
        at += std::uniform_int_distribution<size_t>(0, 97)(random);
        cuts.push_back(at < length ? at : length);
    }
    // True only for length 0, where the loop never runs and the result is the single cut 0.
    if (cuts.empty() || cuts.back() != length)
        cuts.push_back(length);
    return cuts;
}

inline Bytes fromHex(const std::string &hex)
{
    Bytes bytes;
    // Testing i + 1 avoids unsigned wrap-around on an empty string and drops an odd last digit:
    // "abc" gives one byte, 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace EngineTest
