#pragma once

#include "LoginManager.h"
#include "PamManagerGreeter.h"
#include "PowerOffManagerGreeter.h"
#include "UsersManagerGreeter.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// Plays a scenario against the session services as a screen would, and writes one line per
// signal to its output. A scenario line is either an action, run at start in order, or
// "on EVENT[:TEXT] ACTION", run once at the first EVENT (whose text contains TEXT) from the
// event loop, or "during EVENT[:TEXT] ACTION", run once inside the signal of that EVENT, as a
// screen's handler runs (with "pause", a press-any-key page that waits in the handler). Events:
// request (the bridge relays a prompt), pam.message (it relays a message), loginFailed,
// successLogin, errorReceived, passwordChangeRequested. Actions: hint SESSION | login USER SECRET pin|password [TOKEN-ID] |
// change USER OLD NEW CONFIRMATION | start-session | interrupt TEXT | cancel-change | services |
// shutdown | reboot | pause MS (events flow meanwhile) | quit. "last-session-file PATH" names
// the file of the session hint.
class ScenarioPlayer : public QObject {
public:
    ScenarioPlayer(LightDMGreeter* greeter, std::FILE* output, const QStringList& scenario);

    void start();
    void write(const QString& line);

private:
    struct Rule {
        QString event;
        QString match;
        QString action;
    };

    void connectSignals();
    void fire(const QString& event, const QString& text);
    // The first rule of the list for the event, taken out of the list; empty when none.
    static std::optional<QString> takeRule(std::vector<Rule>& rules, const QString& event, const QString& text);
    void run(const QString& action);
    void reportServices();

    LightDMGreeter* greeter_;
    std::FILE* output_;
    std::shared_ptr<Managers::PamManagerGreeter> bridge_;
    Managers::LoginManager loginManager_;
    Managers::UsersManagerGreeter users_;
    Managers::PowerOffManagerGreeter power_;
    QStringList actions_;
    std::vector<Rule> rules_;
    std::vector<Rule> immediateRules_;
};
