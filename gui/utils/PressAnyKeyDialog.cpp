#include "PressAnyKeyDialog.h"

#include <csignal>

namespace {

// Only the handler writes it, and only the dialog's caller reads and clears it.
volatile std::sig_atomic_t termReceived = 0;

void holdBackTerm(int) { termReceived = 1; }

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
        dialog.exec();
        sigaction(SIGTERM, &saved, nullptr);
        if (termReceived) {
            termReceived = 0;
            std::raise(SIGTERM);
        }
    }
}
