#pragma once

#include "corvane/Logger.h"

#include <memory>
#include <string>
#include <vector>

// Installs itself as the process-wide logger and keeps every message, debug ones included, so a
// test can check what reached the log (and that no secret did).
class CapturingLogger : public Corvane::Logger {
public:
    struct Messages {
        std::vector<std::string> debug, info, error;
        bool anyContains(const std::string& text) const
        {
            for (const auto* level : {&debug, &info, &error})
                for (const std::string& message : *level)
                    if (message.find(text) != std::string::npos)
                        return true;
            return false;
        }
    };

    // The messages stay readable after the logger is replaced.
    static std::shared_ptr<Messages> install()
    {
        auto messages = std::make_shared<Messages>();
        Corvane::Logger::setInstance(std::unique_ptr<Corvane::Logger>(new CapturingLogger(messages)));
        return messages;
    }

    void debug(std::string_view message, const Corvane::SourceLocation&) override { messages_->debug.emplace_back(message); }
    void info(std::string_view message) override { messages_->info.emplace_back(message); }
    void error(std::string_view message) override { messages_->error.emplace_back(message); }
    void write(std::string_view) override {}

private:
    explicit CapturingLogger(std::shared_ptr<Messages> messages) : messages_(std::move(messages)) {}
    std::shared_ptr<Messages> messages_;
};
