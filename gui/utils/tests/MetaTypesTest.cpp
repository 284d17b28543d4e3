/*
 * Checks that the token and network types survive Qt's queued connections, which copy arguments
 * through their registered metatypes. The fixture moves an emitter to a worker thread while the
 * receiver stays on the test's thread. The tests wait for networksReceived, and since the token is
 * emitted before the networks, it has arrived by then too.
 */
#include "NetworkTypes.h"
#include "TokenDesc.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "MetaTypesTest.h"

namespace {

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so they have static
// storage.
int argc = 1;
char arg0[] = "meta_types_test";
char* argv[] = {arg0, nullptr};

Primitives::TokenDesc sampleToken()
{
    Primitives::TokenDesc token;
    token.model = 2;
    token.id = QStringLiteral("T-0001");
    token.hasAccounts = true;
    token.adminPinBlocked = true;
    token.accounts.insert(QStringLiteral("alice"), 12);
    return token;
}

ConnectionList sampleNetworks()
{
    return {{QStringLiteral("Office wired"), 1, 0, false}, {QStringLiteral("Cafe; \"guest\""), 2, 1, true}};
}

// Emits from a thread of its own, so every connection to the main thread is queued.
class ThreadedEmission : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        emitter.moveToThread(&thread);
        thread.start();
    }
    void TearDown() override
    {
        // A QThread must not be destroyed while running. Once it has finished, the emitter can be
        // destroyed from the test's thread.
        thread.quit();
        thread.wait();
    }
    void emitFromThread()
    {
        // The emitter lives in the worker thread, so this call is posted to that thread's event
        // loop and returns without waiting.
        QMetaObject::invokeMethod(&emitter, [this] { emitter.emitAll(sampleToken(), sampleNetworks()); });
    }

    QThread thread;
    MetaTypesEmitter emitter;
};

TEST_F(ThreadedEmission, QueuedSignalsByNameCarryTheValues)
{
    MetaTypesReceiver receiver;
    // Signal and slot spell the type differently, so this connects only if both names lead to the
    // same registered type.
    ASSERT_TRUE(QObject::connect(&emitter, SIGNAL(tokenFound(TokenDesc)), &receiver, SLOT(onToken(Primitives::TokenDesc))));
    ASSERT_TRUE(QObject::connect(&emitter, SIGNAL(networksFound(ConnectionList, Primitives::WiFiState)), &receiver,
                                 SLOT(onNetworks(QList<Network>, Primitives::WiFiState))));
    QSignalSpy done(&receiver, &MetaTypesReceiver::networksReceived);
    emitFromThread();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(receiver.token, sampleToken());
    EXPECT_EQ(receiver.networks, sampleNetworks());
    EXPECT_EQ(receiver.wifi, Primitives::WiFiOff);
}

TEST_F(ThreadedEmission, QueuedSignalsByFunctionPointerCarryTheValues)
{
    MetaTypesReceiver receiver;
    QObject::connect(&emitter, &MetaTypesEmitter::tokenFound, &receiver, &MetaTypesReceiver::onToken);
    QObject::connect(&emitter, &MetaTypesEmitter::networksFound, &receiver, &MetaTypesReceiver::onNetworks);
    QSignalSpy done(&receiver, &MetaTypesReceiver::networksReceived);
    emitFromThread();
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(receiver.token, sampleToken());
    EXPECT_EQ(receiver.networks, sampleNetworks());
}

TEST(MetaTypes, EverySpellingIsKnownToQt)
{
    for (const char* name : {"Primitives::TokenDesc", "TokenDesc", "Network", "ConnectionList", "QList<Network>",
                             "Primitives::WiFiState", "WiFiState"}) {
        SCOPED_TRACE(name);
        // Lookup by name yields UnknownType for a name that was never registered.
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType);
    }
}

}  // namespace
