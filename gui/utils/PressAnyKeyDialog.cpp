#include "PressAnyKeyDialog.h"

#include <QTimer>

#include <csignal>

namespace {

// Only the handler writes it, and only the dialogs' caller reads and clears it.
volatile std::sig_atomic_t termReceived = 0;

void holdBackTerm(int) { termReceived = 1; }

// How often the wait looks for a held-back SIGTERM, and how long the page then stays up.
constexpr int kTermPollMs = 100;
constexpr int kTermGraceMs = 3000;

// The dialogs open now, one inside another's wait; the SIGTERM action before the outermost; and
// whether a SIGTERM already ended the innermost one, so that the others end at once as well.
int openDialogs = 0;
struct sigaction actionBefore {};
bool endedByTerm = false;

void raiseTermAsBefore()
{
    endedByTerm = true;
    termReceived = 0;
    sigaction(SIGTERM, &actionBefore, nullptr);
    std::raise(SIGTERM);  // under the default action the process ends here
    if (openDialogs > 1)
        std::signal(SIGTERM, holdBackTerm);
}

// Runs one dialog; true when a key ended it.
bool runDialog(int level)
{
    PressAnyKeyDialog dialog(nullptr);
    // A SIGTERM (LightDM stopping the greeter) ends the wait after a short grace, in which the
    // page's message stays readable; without a bound nobody could stop the greeter until someone
    // pressed a key. Only the innermost dialog keeps the grace: the others are not on screen.
    QTimer termPoll;
    QObject::connect(&termPoll, &QTimer::timeout, &dialog, [&termPoll, &dialog, level] {
        if (endedByTerm) {
            dialog.reject();
            return;
        }
        if (!termReceived || level != openDialogs)
            return;
        termPoll.stop();
        QTimer::singleShot(kTermGraceMs, &dialog, &QDialog::reject);
    });
    termPoll.start(kTermPollMs);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

PressAnyKeyDialog::PressAnyKeyDialog(QWidget* parent) : QDialog(parent)
{
    setFixedSize(0, 0);
    setWindowFlags(Qt::Popup);
}

void PressAnyKeyDialog::keyPressEvent(QKeyEvent*) { accept(); }

bool execPressAnyKeyDialog()
{
    if (openDialogs == 0) {
        sigaction(SIGTERM, nullptr, &actionBefore);
        std::signal(SIGTERM, holdBackTerm);
        endedByTerm = false;
    }
    const int level = ++openDialogs;
    const bool byKey = runDialog(level);
    if (termReceived && !endedByTerm)
        raiseTermAsBefore();
    const bool goOn = byKey && !endedByTerm;
    if (--openDialogs == 0) {
        sigaction(SIGTERM, &actionBefore, nullptr);
        endedByTerm = false;
    }
    return goOn;
}
