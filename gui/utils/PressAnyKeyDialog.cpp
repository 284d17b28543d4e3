#include "PressAnyKeyDialog.h"

#include <QTimer>

#include <csignal>

namespace {

// Only the handler writes it, and only the dialog's caller reads and clears it.
volatile std::sig_atomic_t termReceived = 0;

void holdBackTerm(int) { termReceived = 1; }

// How often the wait looks for a held-back SIGTERM, and how long the page then stays up.
constexpr int kTermPollMs = 100;
constexpr int kTermGraceMs = 3000;

}  // namespace

PressAnyKeyDialog::PressAnyKeyDialog(QWidget* parent) : QDialog(parent)
{
    setFixedSize(0, 0);
    setWindowFlags(Qt::Popup);
}

void PressAnyKeyDialog::keyPressEvent(QKeyEvent*) { accept(); }

void execPressAnyKeyDialog()
{
    struct sigaction saved {};
    sigaction(SIGTERM, nullptr, &saved);
    std::signal(SIGTERM, holdBackTerm);
    {
        PressAnyKeyDialog dialog(nullptr);
        // A SIGTERM (LightDM stopping the greeter) ends the wait after a short grace, in which
        // the page's message stays readable; without a bound nobody could stop the greeter
        // until someone pressed a key.
        QTimer termPoll;
        QObject::connect(&termPoll, &QTimer::timeout, &dialog, [&termPoll, &dialog] {
            if (!termReceived)
                return;
            termPoll.stop();
            QTimer::singleShot(kTermGraceMs, &dialog, &QDialog::reject);
        });
        termPoll.start(kTermPollMs);
        dialog.exec();
        sigaction(SIGTERM, &saved, nullptr);
        if (termReceived) {
            termReceived = 0;
            std::raise(SIGTERM);
        }
    }
}
