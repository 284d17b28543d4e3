#pragma once

#include "TokenDesc.h"
#include "Username.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Corvane {
class Application;
class Token;
}  // namespace Corvane

namespace kestova::pkcs11 {
class Pkcs11;
}

namespace Utils {

// The table of connected tokens that the log-in screens show, kept current as tokens come and
// go: one thread per PKCS#11 module waits for slot events and asks the main thread for a
// rebuild, which reads each newly seen token once. Each thread holds its module and waits without
// blocking, so that it ends when the monitor is destroyed even where the module cannot be
// finalised (another user owns its initialisation, or C_Finalize fails); destroying the monitor
// also finalises those modules, so it is done at shutdown, after the application object has been
// released.
class TokenMonitor : public QObject {
    Q_OBJECT
public:
    explicit TokenMonitor(QObject* parent = nullptr);
    ~TokenMonitor() override;

    // Rebuilds, then starts the monitoring threads unless they run already.
    void start();
    // Lock-screen mode: only tokens that grant this user are listed.
    void setUser(const Username& user);
    // Greeter mode: every token is listed; the entries already made stay.
    void resetUser();

    QList<Primitives::TokenDesc> tokens() const;
    bool hasToken(const QString& id) const;
    std::optional<Primitives::TokenDesc> findTokenByUser(const Username& user) const;
    QList<Username> usersOfToken(const Primitives::TokenDesc& token) const;
    bool hasTokenForUser(const Username& user) const;

signals:
    void updateRequested();
    void tokenListUpdated();

public slots:
    void updateTokenList();
    void updateToken(Primitives::TokenDesc token);

private:
    // The rebuild of a timer set after a token was left out for an error or a rebuild failed; it
    // does not renew the number of re-reads left, so a token that keeps failing is read again only
    // a few times.
    void rereadTokensLeftOut();
    void rebuildLoggingFailure();
    void scheduleReread();

    struct Entry {
        Primitives::TokenDesc desc;
        QList<Username> users;  // the token's accounts on this host
    };

    // Throws when the token list itself cannot be had; a token that cannot be read is left out.
    void rebuild();
    // Empty for a token left out; failed tells whether an error (not the token's content) did it.
    std::optional<Entry> readNewToken(Corvane::Application& application, Corvane::Token& token,
                                      const QString& id, bool& failed) const;
    const Entry* entryOfUser(const Username& user) const;
    // What the monitoring threads share with the monitor; a thread that cannot be joined keeps it.
    struct ThreadsState {
        std::mutex mutex;
        std::condition_variable stopped;
        bool stopping = false;
    };
    // `blocks` turns true when the module cannot wait without blocking; only finalisation ends
    // such a thread's wait.
    void monitoring(std::shared_ptr<kestova::pkcs11::Pkcs11> module, std::shared_ptr<ThreadsState> state,
                    std::shared_ptr<std::atomic_bool> blocks);

    QHash<QString, Entry*> table_;
    std::list<Entry> withAccounts_;
    std::list<Entry> withoutAccounts_;
    std::vector<std::shared_ptr<kestova::pkcs11::Pkcs11>> monitoredModules_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<std::atomic_bool>> threadBlocks_;
    std::optional<Username> lockScreenUser_;
    std::shared_ptr<ThreadsState> threadsState_ = std::make_shared<ThreadsState>();
    int rereadsLeft_ = 0;
    bool rereadPending_ = false;
};

}  // namespace Utils
