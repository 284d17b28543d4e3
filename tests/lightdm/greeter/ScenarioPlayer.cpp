/*
 * Turns lines of text into calls on the log-in, user and power managers and logs the signals that
 * come back. The constructor sorts the lines into start actions and two lists of rules, then
 * connects the signals; start() must be called afterwards to run the actions. A signal's handler
 * writes its line first, then most handlers pass the event to fire(), which takes a matching rule
 * and hands its action to run(), at once or from the event loop. An action may itself raise
 * signals, so these calls can nest.
 */
#include "ScenarioPlayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

std::shared_ptr<Managers::PamManagerGreeter> makeBridge(LightDMGreeter* greeter, const QString& lastSessionFile)
{
    return std::make_shared<Managers::PamManagerGreeter>(greeter, lastSessionFile.toStdString());
}

// The last-session file of the rig lies beside the output, where the greeter user may write.
QString lastSessionFileBeside(const QStringList& scenario)
{
    // The first such line wins. sizeof counts the terminating NUL, so one less is the prefix's
    // length, 18, and the rest of the line is the path, blanks included.
    for (const QString& line : scenario)
        if (line.startsWith("last-session-file "))
            return line.mid(int(sizeof "last-session-file ") - 1);
    return QString::fromUtf8(Managers::defaultLastSessionFile);
}

}  // namespace

ScenarioPlayer::ScenarioPlayer(LightDMGreeter* greeter, std::FILE* output, const QStringList& scenario)
    : greeter_(greeter),
      output_(output),
      bridge_(makeBridge(greeter, lastSessionFileBeside(scenario))),
      loginManager_(bridge_),
      users_(greeter, lastSessionFileBeside(scenario).toStdString())
{
    // "on request:Code login ann x pin" becomes event "request", match "Code" and action "login
    // ann x pin". The event word ends at the first blank, so a match cannot hold one, though it
    // may hold further colons. Without a colon the match is empty, which every text contains.
    for (const QString& line : scenario) {
        if (line.isEmpty() || line.startsWith('#') || line.startsWith("last-session-file "))
            continue;
        if (line.startsWith("on ") || line.startsWith("during ")) {
            const QString event = line.section(' ', 1, 1);
            (line.startsWith("on ") ? rules_ : immediateRules_)
                .push_back({event.section(':', 0, 0), event.section(':', 1), line.section(' ', 2)});
        } else {
            actions_.append(line);
        }
    }
    connectSignals();
}

void ScenarioPlayer::connectSignals()
{
    // The bridge's own signals first, as the log-in manager sees them.
    connect(bridge_.get(), &Managers::PamManager::requestReceived, this,
            [this](const QString& text) { write("request " + text); fire("request", text); });
    connect(bridge_.get(), &Managers::PamManager::messageReceived, this,
            [this](const QString& text) { write("pam.message " + text); fire("pam.message", text); });
    // Only written, never fired: a rule for pam.error would not run.
    connect(bridge_.get(), &Managers::PamManager::errorReceived, this,
            [this](const QString& text) { write("pam.error " + text); });
    connect(&loginManager_, &Managers::LoginManager::loginFailed, this,
            [this](const QString& text) { write("loginFailed " + text); fire("loginFailed", text); });
    connect(&loginManager_, &Managers::LoginManager::successLogin, this,
            [this] { write("successLogin"); fire("successLogin", {}); });
    connect(&loginManager_, &Managers::LoginManager::errorReceived, this,
            [this](const QString& text) { write("errorReceived " + text); fire("errorReceived", text); });
    connect(&loginManager_, &Managers::LoginManager::passwordChangeRequested, this,
            [this] { write("passwordChangeRequested"); fire("passwordChangeRequested", {}); });
}

void ScenarioPlayer::start()
{
    for (const QString& action : actions_)
        run(action);
}

// Flushed line by line, since the rig polls the file while the greeter still runs.
void ScenarioPlayer::write(const QString& line)
{
    std::fprintf(output_, "%s\n", line.toUtf8().constData());
    std::fflush(output_);
}

// One event can use up a rule of each list; the immediate one runs to its end before the other is
// even looked for.
void ScenarioPlayer::fire(const QString& event, const QString& text)
{
    if (const std::optional<QString> action = takeRule(immediateRules_, event, text))
        run(*action);
    // Actions run from the event loop, as a screen's later reaction to a signal would.
    if (const std::optional<QString> action = takeRule(rules_, event, text))
        QTimer::singleShot(0, this, [this, action = *action] { run(action); });
}

// The rule is erased before its action runs, so a signal raised by that action cannot match it
// again. Two rules for the same event therefore serve its first and second occurrence, in scenario
// order.
std::optional<QString> ScenarioPlayer::takeRule(std::vector<Rule>& rules, const QString& event, const QString& text)
{
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->event == event && text.contains(it->match)) {
            const QString action = it->action;
            rules.erase(it);
            return action;
        }
    }
    return std::nullopt;
}

void ScenarioPlayer::run(const QString& action)
{
    // Only the verb is logged, without arguments such as the secret.
    write("action " + action.section(' ', 0, 0));
    // Each single blank splits, so two in a row give an empty word. value() returns an empty
    // string for a word that is absent.
    const QStringList words = action.split(' ');
    const QString& verb = words.at(0);
    if (verb == "hint") {
        loginManager_.setSessionHint(words.value(1));
    } else if (verb == "login") {
        // Any third argument but "pin", or none, means a password. A missing token ID stays
        // distinct from an empty one.
        const int kind = words.value(3) == "pin" ? Managers::LoginManager::Pin : Managers::LoginManager::Password;
        const std::optional<QString> tokenId = words.size() > 4 ? std::optional<QString>(words.at(4)) : std::nullopt;
        loginManager_.login(Username::fromQString(words.value(1)), words.value(2), kind, tokenId);
    } else if (verb == "change") {
        loginManager_.changeAuthToken(Username::fromQString(words.value(1)), words.value(2), words.value(3),
                                      words.value(4));
    } else if (verb == "start-session") {
        loginManager_.startSession();
    } else if (verb == "time-out") {
        loginManager_.endTimedOutAttempt();
    } else if (verb == "interrupt") {
        loginManager_.interrupt(action.section(' ', 1));
    } else if (verb == "cancel-change") {
        loginManager_.cancelAuthtokChange();
    } else if (verb == "services") {
        reportServices();
    } else if (verb == "shutdown") {
        power_.shutdown();
    } else if (verb == "reboot") {
        power_.reboot();
    } else if (verb == "pause") {
        // The nested loop keeps signals and deferred rules running while this action, and whatever
        // called it, waits. Text that is no number counts as 0.
        QEventLoop pause;
        QTimer::singleShot(words.value(1).toInt(), &pause, &QEventLoop::quit);
        pause.exec();
        write("paused");
    } else if (verb == "quit") {
        // Late signals of LightDM still reach the output first.
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
    } else {
        write("unknown action " + action);
    }
}

void ScenarioPlayer::reportServices()
{
    write("users " + usernamesToQStringList(users_.users()).join(','));
    write("sessions " + users_.sessions().join(','));
    write("lastSession " + users_.lastSession());
}
