#pragma once

#include "KeyBoardManager.h"
#include "PowerOffManager.h"
#include "UserManager.h"

#include <QString>
#include <QStringList>

#include <set>
#include <utility>

// Services of fixed answers for screens under test, where only LightDM's side is replaced.

class FixedKeyboard : public Managers::KeyBoardManager {
public:
    QString currentLayout() override { return QStringLiteral("us"); }
    void switchToNextLayout() override {}
    const std::set<QString>& switchShortcuts() override { return shortcuts_; }

private:
    std::set<QString> shortcuts_;
};

// The first session is the one used last.
class FixedUsers : public Managers::UserManager {
public:
    explicit FixedUsers(QStringList sessions = {QStringLiteral("demo")}) : sessions_(std::move(sessions)) {}
    QList<Username> users() override { return {Username::fromQString("bob")}; }
    QStringList sessions() override { return sessions_; }
    QString lastSession() override { return sessions_.value(0); }

private:
    QStringList sessions_;
};

// Runs nothing; policy allows both actions or neither.
class FixedPower : public Managers::PowerOffManager {
public:
    explicit FixedPower(bool allowed) : allowed_(allowed) {}
    void shutdown() override {}
    void reboot() override {}
    bool canShutdown() override { return allowed_; }
    bool canReboot() override { return allowed_; }

private:
    bool allowed_;
};
