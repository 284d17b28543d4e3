/*
 * Gives the tests direct control over a token module: it loads the library, fetches its control
 * table and resets the module's state. Tests then insert or remove tokens and schedule failing
 * calls, use the code under test through its own handle, and read the call log to see what reached
 * the module. Because construction resets that state, create this object before the wrapper and
 * before inserting tokens.
 */
#pragma once

// The project's test token module, opened a second time through the control interface that
// acts on the same module state as the wrapper's handle.

#include "p11testtoken/p11_test_token.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class TestTokenModule {
public:
    explicit TestTokenModule(const char* path) : path_(path), handle_(dlopen(path, RTLD_NOW))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
        const auto get = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"));
        api_ = get();
        api_->reset();
    }
    ~TestTokenModule() { dlclose(handle_); }
    TestTokenModule(const TestTokenModule&) = delete;
    TestTokenModule& operator=(const TestTokenModule&) = delete;

    const char* path() const { return path_; }
    const ptt_control_api& control() const { return *api_; }

    // A fatal gtest assertion returns from this helper only, so after a failed insertion the
    // calling test is marked failed but runs on.
    void insert(unsigned long slot, const std::string& json) const
    {
        ASSERT_EQ(api_->insert_token(slot, json.c_str()), 0) << api_->last_error();
    }
    void remove(unsigned long slot) const { ASSERT_EQ(api_->remove_token(slot), 0) << api_->last_error(); }
    void failCall(const char* function, unsigned long nth, unsigned long rv) const
    {
        ASSERT_EQ(api_->fail_call(function, nth, rv), 0) << api_->last_error();
    }
    unsigned long count(const char* function) const { return api_->count_calls(function); }

    // The logged calls of one function, oldest first.
    std::vector<ptt_call> calls(const std::string& function) const
    {
        std::vector<ptt_call> result;
        // Entries that cannot be read are skipped, so the result can be shorter than the log.
        for (unsigned long i = 0, n = api_->call_count(); i < n; ++i) {
            ptt_call call{};
            if (api_->get_call(i, &call) == 0 && function == call.function)
                result.push_back(call);
        }
        return result;
    }

private:
    const char* path_;
    void* handle_;
    const ptt_control_api* api_ = nullptr;
};
