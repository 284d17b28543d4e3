#pragma once

#include "PamManager.h"
#include "SecureText.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// The PAM bridge as the log-in manager sees it, recording each call; like the LightDM bridge it
// relays its own "username:" prompt from startAuthentication.
class FakePamManager : public Managers::PamManager {
public:
    explicit FakePamManager(std::vector<std::string>& events) : events_(events) {}

    // Converted without a plain byte array or a temporary string, either of which would leave a
    // copy of a secret in freed memory: the record's entry is its only plain copy.
    void respond(const QString& answer) override
    {
        const SecureString utf8 = toSecureUtf8(answer);
        constexpr std::string_view kRespond = "respond:";
        std::string entry;
        entry.reserve(kRespond.size() + utf8.size());
        entry.append(kRespond).append(utf8.data(), utf8.size());
        events_.push_back(std::move(entry));
    }
    void startAuthentication() override
    {
        events_.push_back("startAuthentication");
        emit requestReceived(QStringLiteral("username:"));
    }
    void cancelAuthentication() override { events_.push_back("cancelAuthentication"); }
    void cancelAuthtokChange() override { events_.push_back("cancelAuthtokChange"); }
    void setSessionHint(const QString& session) override { events_.push_back("setSessionHint:" + session.toStdString()); }
    void startSession() override { events_.push_back("startSession"); }

    // What LightDM would relay.
    void prompt(const char* text) { emit requestReceived(QString::fromUtf8(text)); }
    void message(const char* text) { emit messageReceived(QString::fromUtf8(text)); }
    void error(const char* text) { emit errorReceived(QString::fromUtf8(text)); }
    void fail() { emit loginFailed(); }
    void succeed() { emit successLogin(); }

private:
    std::vector<std::string>& events_;
};
