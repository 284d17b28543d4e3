#include "PressAnyKeyDialog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace {

int argc = 1;
char appName[] = "press-any-key-test";
char* argv[] = {appName, nullptr};

// Presses a key in the dialog once it is up, after an optional step of the test.
template <typename Step>
void pressKeyOnceShown(Step step)
{
    QTimer::singleShot(0, [step] {
        step();
        QWidget* dialog = QApplication::activePopupWidget();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_A);
    });
}

volatile std::sig_atomic_t savedHandlerCalls = 0;
void countingHandler(int) { savedHandlerCalls = savedHandlerCalls + 1; }

TEST(PressAnyKeyDialog, IsAnInvisiblePopup)
{
    QApplication app(argc, argv);
    PressAnyKeyDialog dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(0, 0));
    EXPECT_TRUE(dialog.windowFlags() & Qt::Popup);
}

TEST(PressAnyKeyDialog, KeyPressEndsTheDialogAndRestoresTheTermAction)
{
    QApplication app(argc, argv);
    std::signal(SIGTERM, countingHandler);
    pressKeyOnceShown([] {});
    EXPECT_TRUE(execPressAnyKeyDialog());
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countingHandler);
    EXPECT_EQ(savedHandlerCalls, 0);
}

TEST(PressAnyKeyDialog, TermIsHeldBackUntilTheDialogEndsThenRaisedOnce)
{
    QApplication app(argc, argv);
    savedHandlerCalls = 0;
    std::signal(SIGTERM, countingHandler);
    pressKeyOnceShown([] {
        std::raise(SIGTERM);
        EXPECT_EQ(savedHandlerCalls, 0);  // held back while the dialog waits
    });
    EXPECT_FALSE(execPressAnyKeyDialog()) << "the flow went on after a SIGTERM";
    EXPECT_EQ(savedHandlerCalls, 1);
    // The flag was cleared: a later dialog without a SIGTERM raises nothing.
    pressKeyOnceShown([] {});
    EXPECT_TRUE(execPressAnyKeyDialog());
    EXPECT_EQ(savedHandlerCalls, 1);
}

TEST(PressAnyKeyDialogDeathTest, HeldBackTermEndsTheProcessAfterTheDialog)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QApplication app(argc, argv);
            std::signal(SIGTERM, SIG_DFL);
            pressKeyOnceShown([] {
                std::raise(SIGTERM);
                std::cerr << "still running" << std::endl;
            });
            (void)execPressAnyKeyDialog();
            std::cerr << "not reached" << std::endl;
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "still running");
}

// LightDM stops the greeter with SIGTERM while a page waits for a key that nobody presses: the
// page stays up a moment longer, then the signal ends the process.
TEST(PressAnyKeyDialogDeathTest, HeldBackTermEndsTheProcessAfterAGraceWithoutAKey)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QApplication app(argc, argv);
            std::signal(SIGTERM, SIG_DFL);
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            QTimer::singleShot(1000, [] {
                if (QApplication::activePopupWidget())
                    std::cerr << "still waiting after a second" << std::endl;
            });
            // The bound of this test: a wait that ignores the signal ends here, alive.
            QTimer::singleShot(15000, [] {
                std::cerr << "never ended" << std::endl;
                std::exit(0);
            });
            (void)execPressAnyKeyDialog();
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "still waiting after a second");
}

// Opens a dialog inside the wait of another (a success page over a time-out page, say) and
// runs `inner` once the inner one is up; what the outer flow and the inner flow do after their
// waits is written to stderr.
template <typename Inner>
void nestedWaits(Inner inner)
{
    QTimer::singleShot(0, [inner] {
        QTimer::singleShot(0, inner);
        const bool key = execPressAnyKeyDialog();
        std::cerr << "inner flow went on: " << key << std::endl;
    });
    const bool key = execPressAnyKeyDialog();
    std::cerr << "outer flow went on: " << key << std::endl;
}

// A SIGTERM while a dialog waits inside another's wait: once its grace is over, the process ends
// as the signal asks, and neither flow that waited goes on (the session they lead to would open).
TEST(PressAnyKeyDialogDeathTest, TermDuringANestedWaitEndsTheProcessBeforeEitherFlowGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QApplication app(argc, argv);
            std::signal(SIGTERM, SIG_DFL);
            QTimer::singleShot(15000, [] { std::exit(0); });  // the bound of this test
            nestedWaits([] { std::raise(SIGTERM); });
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), testing::Not(testing::HasSubstr("flow went on")));
}

// Under a SIGTERM handler of the caller's the process lives on: the handler runs once, and both
// waits report that no key ended them.
TEST(PressAnyKeyDialog, TermDuringANestedWaitEndsBothWaitsWithoutAKey)
{
    QApplication app(argc, argv);
    savedHandlerCalls = 0;
    std::signal(SIGTERM, countingHandler);
    testing::internal::CaptureStderr();
    nestedWaits([] { std::raise(SIGTERM); });
    // Qt's own remarks on the platform come first.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith("inner flow went on: 0\nouter flow went on: 0\n"));
    EXPECT_EQ(savedHandlerCalls, 1);
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countingHandler);
    // Nested waits that keys end report the keys.
    testing::internal::CaptureStderr();
    nestedWaits([] {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_A);
        QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_A); });
    });
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith("inner flow went on: 1\nouter flow went on: 1\n"));
}

}  // namespace
