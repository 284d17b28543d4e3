#include "PressAnyKeyDialog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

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
    execPressAnyKeyDialog();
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
    execPressAnyKeyDialog();
    EXPECT_EQ(savedHandlerCalls, 1);
    // The flag was cleared: a later dialog without a SIGTERM raises nothing.
    pressKeyOnceShown([] {});
    execPressAnyKeyDialog();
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
            execPressAnyKeyDialog();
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
            execPressAnyKeyDialog();
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "still waiting after a second");
}

}  // namespace
