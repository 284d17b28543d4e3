#include "TokenMonitor.h"

#include "corvane/Application.h"
#include "corvane/ConfigEnums.h"
#include "corvane/Logger.h"
#include "corvane/SourceLocation.h"
#include "corvane/Token.h"
#include "corvane/TokenUsersDesc.h"
#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace Utils {
namespace {

using namespace std::chrono_literals;
namespace p11 = kestova::pkcs11;

// A wait that fails is tried again after this pause, so a module that fails at once every time
// costs next to nothing.
constexpr auto kRetryPause = 1s;
// A module whose waits keep returning at once (a burst of events is over after a few) gets a
// pause before each further wait, so it cannot drive the thread and the rebuilds in a loop.
constexpr auto kQuickWait = 100ms;
// Between two questions that found no event: the longest a new token waits to be seen, well
// inside the screens' target of a median of 100 ms; one cheap call per pause and module.
constexpr auto kPollPause = 50ms;
constexpr int kQuickWaitsBeforePause = 3;
// A card often answers badly once while it is being seated, and no slot event follows: a token
// left out for an error is read again after a pause, a few times, before it waits for an event.
constexpr auto kRereadPause = 1s;
constexpr int kRereadsAfterError = 3;

// The screens' model number: the wrapper's models 1 to 7 in their order, then unknown;
// none for a model that is not known at all.
std::optional<int> screenModel(p11::TokenModel model)
{
    const auto value = static_cast<int>(model);
    if (value <= 0)
        return std::nullopt;
    return std::min(value - 1, 7);
}

// The accounts that the description grants on this host, from the application object's own
// configuration, never from fixed paths of the caller's.
QList<Username> usersOnThisHost(Corvane::Application& application, const Corvane::TokenUsersDesc& description,
                                const std::string& tokenId)
{
    QList<Username> users;
    for (const std::string& login : Corvane::selectUsersForHost(description, tokenId, application.loadGlobalConfig().host_id,
                                                                application.loadLocalUsersDesc()))
        users.append(Username::fromQString(QString::fromStdString(login)));
    return users;
}

bool anyEquals(const QList<Username>& tokenUsers, const Username& user)
{
    return std::any_of(tokenUsers.begin(), tokenUsers.end(), [&](const Username& own) { return own == user; });
}

}  // namespace

TokenMonitor::TokenMonitor(QObject* parent) : QObject(parent)
{
    connect(this, &TokenMonitor::updateRequested, this, &TokenMonitor::updateTokenList, Qt::QueuedConnection);
}

TokenMonitor::~TokenMonitor()
{
    {
        std::lock_guard lock(threadsState_->mutex);
        threadsState_->stopping = true;
    }
    threadsState_->stopped.notify_all();
    // Only finalisation wakes a blocked slot-event wait.
    for (const auto& module : monitoredModules_) {
        try {
            module->finalize();
        } catch (const std::exception& failure) {
            CORVANE_DEBUG(std::string("PKCS#11 module not finalised: ") + failure.what());
        }
    }
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        // Only a thread whose module can do nothing but block, and that finalisation did not
        // wake, is let go rather than hang the exit; it holds its module and the shared state.
        if (threadBlocks_[i]->load() && monitoredModules_[i]->isInitialized())
            threads_[i].detach();
        else
            threads_[i].join();
    }
}

// A rebuild that fails leaves the threads to start all the same: without them no event could
// ever bring the list up to date.
void TokenMonitor::start()
{
    rereadsLeft_ = kRereadsAfterError;
    rebuildLoggingFailure();
    if (!threads_.empty())
        return;
    try {
        for (const auto& module : Corvane::Application::instance()->pkcs11Modules()) {
            monitoredModules_.push_back(module);
            threadBlocks_.push_back(std::make_shared<std::atomic_bool>(false));
            threads_.emplace_back(&TokenMonitor::monitoring, this, module, threadsState_, threadBlocks_.back());
        }
    } catch (const std::exception& failure) {
        CORVANE_DEBUG(std::string("Token monitoring could not be started due to an unexpected error: ") + failure.what());
    } catch (...) {
        CORVANE_DEBUG("Token monitoring could not be started due to an unexpected error");
    }
}

void TokenMonitor::setUser(const Username& user)
{
    lockScreenUser_ = user;
    table_.clear();
    withAccounts_.clear();
    withoutAccounts_.clear();
    start();
}

void TokenMonitor::resetUser()
{
    lockScreenUser_.reset();
    start();
}

void TokenMonitor::updateTokenList()
{
    rereadsLeft_ = kRereadsAfterError;
    rebuildLoggingFailure();
}

void TokenMonitor::rereadTokensLeftOut()
{
    rereadPending_ = false;
    rebuildLoggingFailure();
}

void TokenMonitor::scheduleReread()
{
    if (rereadPending_ || rereadsLeft_ == 0)
        return;
    --rereadsLeft_;
    rereadPending_ = true;
    QTimer::singleShot(kRereadPause, this, &TokenMonitor::rereadTokensLeftOut);
}

void TokenMonitor::rebuildLoggingFailure()
{
    // Runs from the event loop: nothing may escape into it.
    try {
        rebuild();
        return;
    } catch (const std::exception& failure) {
        Corvane::Logger::instance().info(std::string("Token list not rebuilt: ") + failure.what());
    } catch (...) {
        Corvane::Logger::instance().info("Token list not rebuilt: unknown error");
    }
    // The list itself could not be had (a module answered badly once): the table stays as it was
    // and is read again like a token left out for an error.
    scheduleReread();
}

void TokenMonitor::rebuild()
{
    Corvane::Application& application = *Corvane::Application::instance();
    const std::vector<std::shared_ptr<Corvane::Token>> present = application.tokens();

    std::vector<std::optional<QString>> ids;
    QSet<QString> presentIds;
    bool leftOutForError = false;
    for (const auto& token : present) {
        try {
            ids.push_back(QString::fromStdString(token->tokenId()));
            presentIds.insert(*ids.back());
        } catch (...) {
            ids.push_back(std::nullopt);
            leftOutForError = true;
        }
    }

    for (auto* list : {&withAccounts_, &withoutAccounts_}) {
        list->remove_if([&](const Entry& entry) {
            if (presentIds.contains(entry.desc.id))
                return false;
            table_.remove(entry.desc.id);
            return true;
        });
    }

    std::list<Entry> newWithAccounts;
    std::list<Entry> newWithoutAccounts;
    QSet<QString> seenNow;
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (!ids[i] || table_.contains(*ids[i]) || seenNow.contains(*ids[i]))
            continue;
        bool failed = false;
        std::optional<Entry> entry = readNewToken(application, *present[i], *ids[i], failed);
        leftOutForError = leftOutForError || failed;
        if (!entry)
            continue;
        seenNow.insert(*ids[i]);
        (entry->desc.hasAccounts ? newWithAccounts : newWithoutAccounts).push_back(std::move(*entry));
    }

    const auto byId = [](const Entry& a, const Entry& b) { return a.desc.id < b.desc.id; };
    newWithAccounts.sort(byId);
    newWithoutAccounts.sort(byId);
    newWithAccounts.merge(newWithoutAccounts, byId);
    while (!newWithAccounts.empty()) {
        std::list<Entry>& target = newWithAccounts.front().desc.hasAccounts ? withAccounts_ : withoutAccounts_;
        target.splice(target.end(), newWithAccounts, newWithAccounts.begin());
        table_.insert(target.back().desc.id, &target.back());
    }
    if (leftOutForError)
        scheduleReread();
    emit tokenListUpdated();
}

// Every read is the token's own: a token pulled out mid-read or with a damaged description
// is left out of this rebuild, so the next one reads it again.
std::optional<TokenMonitor::Entry> TokenMonitor::readNewToken(Corvane::Application& application,
                                                              Corvane::Token& token, const QString& id,
                                                              bool& failed) const
{
    try {
        Entry entry;
        entry.desc.id = id;
        const Corvane::TokenUsersDesc description = token.readUsersDesc();
        entry.users = usersOnThisHost(application, description, id.toStdString());
        if (lockScreenUser_ && !anyEquals(entry.users, *lockScreenUser_))
            return std::nullopt;

        const std::optional<unsigned long> userAttempts = token.userPinAttemptsLeft();
        if (!userAttempts)
            return std::nullopt;
        entry.desc.userPinBlocked = *userAttempts == 0;
        const std::optional<unsigned long> adminAttempts = token.adminPinAttemptsLeft();
        entry.desc.adminPinBlocked = adminAttempts && *adminAttempts == 0;
        const std::optional<int> model = screenModel(token.model());
        if (!model)
            return std::nullopt;
        entry.desc.model = *model;

        for (const Corvane::TokenUserDesc& record : description.users()) {
            const QString login = QString::fromStdString(record.login);
            if (record.authType != Corvane::AuthType::Cert || !anyEquals(entry.users, Username::fromQString(login)))
                continue;
            // A certificate that cannot be read costs that account its expiry warning, not the token.
            try {
                entry.desc.accounts.insert(login, token.certificateDaysLeft(record.objectId));
            } catch (const std::exception& failure) {
                Corvane::Logger::instance().info("Certificate of " + record.login + " on token " + id.toStdString() +
                                                 " not read: " + failure.what());
            }
        }
        entry.desc.hasAccounts = !entry.users.isEmpty();
        return entry;
    } catch (const std::exception& failure) {
        Corvane::Logger::instance().info("Token " + id.toStdString() + " left out of the list: " + failure.what());
    } catch (...) {
        Corvane::Logger::instance().info("Token " + id.toStdString() + " left out of the list: unknown error");
    }
    failed = true;
    return std::nullopt;
}

void TokenMonitor::updateToken(Primitives::TokenDesc token)
{
    const auto found = table_.find(token.id);
    if (found == table_.end())
        return;
    (*found)->desc = std::move(token);
    emit tokenListUpdated();
}

QList<Primitives::TokenDesc> TokenMonitor::tokens() const
{
    QList<Primitives::TokenDesc> descriptions;
    for (const auto* list : {&withAccounts_, &withoutAccounts_})
        for (const Entry& entry : *list)
            descriptions.append(entry.desc);
    return descriptions;
}

bool TokenMonitor::hasToken(const QString& id) const
{
    return table_.contains(id);
}

const TokenMonitor::Entry* TokenMonitor::entryOfUser(const Username& user) const
{
    const auto found = std::find_if(withAccounts_.begin(), withAccounts_.end(),
                                    [&](const Entry& entry) { return anyEquals(entry.users, user); });
    return found == withAccounts_.end() ? nullptr : &*found;
}

std::optional<Primitives::TokenDesc> TokenMonitor::findTokenByUser(const Username& user) const
{
    if (const Entry* entry = entryOfUser(user))
        return entry->desc;
    return std::nullopt;
}

bool TokenMonitor::hasTokenForUser(const Username& user) const
{
    return entryOfUser(user) != nullptr;
}

QList<Username> TokenMonitor::usersOfToken(const Primitives::TokenDesc& token) const
{
    const Entry* entry = table_.value(token.id);
    return entry ? entry->users : QList<Username>{};
}

// The thread holds its module, so the library stays loaded while it waits, even after the
// application object has been released. It asks the module for events without blocking, with a
// short pause between the questions, so that the monitor's destruction ends it whatever the module
// does; a module that can only block is waited on until finalisation ends the wait.
void TokenMonitor::monitoring(std::shared_ptr<kestova::pkcs11::Pkcs11> module, std::shared_ptr<ThreadsState> state,
                              std::shared_ptr<std::atomic_bool> blocks)
{
    int quickWaits = 0;
    for (;;) {
        const auto waitStarted = std::chrono::steady_clock::now();
        std::chrono::milliseconds pauseLength = kRetryPause;
        try {
            const bool blocking = blocks->load();
            const auto slot = blocking ? module->waitForSlotEvent() : module->pollSlotEvent();
            if (!slot && !blocking) {
                quickWaits = 0;
                pauseLength = kPollPause;
            } else {
                if (!slot)
                    throw std::runtime_error("token error");
                {
                    // Under the lock, so that no event is posted once the monitor is going.
                    std::lock_guard lock(state->mutex);
                    if (state->stopping)
                        return;
                    emit updateRequested();
                }
                quickWaits = std::chrono::steady_clock::now() - waitStarted < kQuickWait ? quickWaits + 1 : 0;
                pauseLength = quickWaits >= kQuickWaitsBeforePause ? std::chrono::milliseconds(kQuickWait) : 0ms;
            }
        } catch (const p11::CryptokiNotInitializedException&) {
            return;
        } catch (const p11::FunctionNotSupportedException&) {
            if (!blocks->load()) {
                // Switched under the lock: once the monitor is going, its destructor has read the flag.
                std::lock_guard lock(state->mutex);
                if (state->stopping)
                    return;
                blocks->store(true);
                continue;
            }
            Corvane::Logger::instance().info("Module " + module->libraryPath() +
                                             " cannot wait for token events; its tokens are read only at start");
            return;
        } catch (const p11::GeneralErrorException&) {
        } catch (const std::exception& failure) {
            CORVANE_DEBUG(std::string("Error while monitor tokens: ") + failure.what());
        } catch (...) {
            CORVANE_DEBUG("Error while monitor tokens: Unknownn error");
        }
        std::unique_lock lock(state->mutex);
        if (state->stopped.wait_for(lock, pauseLength, [&] { return state->stopping; }))
            return;
    }
}

}  // namespace Utils
