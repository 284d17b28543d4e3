#include "UnblockPinWidget.h"

#include "DialogButton.h"
#include "GuiParams.h"
#include "KestovaLogo.h"
#include "LabelBuilder.h"
#include "NavigationButton.h"
#include "PasswordBox.h"
#include "PressAnyKeyDialog.h"
#include "StatusWidgets.h"
#include "Translation.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <array>

namespace Primitives {
UnblockPinWidget::UnblockPinWidget(QWidget* parent)
    : StackedWidget(parent)
{
    setFixedSize(GuiParams::scaled(412), GuiParams::scaled(482));
    adminBox = new PasswordBox(translateToQString("Administrator PIN-code"));
    newPinBox = new PasswordBox(translateToQString("New user PIN-code"));
    repeatBox = new PasswordBox(translateToQString("Repeat new user PIN-code"));

    addPage(InputPage, createInputPage());
    auto* failure = new FailStatusWidget(translateToQString("PIN-code has not been unblocked"), this);
    connect(failure->navigationButton(), &QAbstractButton::clicked, this, [this] { showPage(InputPage); });
    addPage(FailurePage, failure);
    auto* success = new SuccessStatusWidget(translateToQString("PIN-code has been unblocked"), this);
    connect(success->navigationButton(), &QAbstractButton::clicked, this, &UnblockPinWidget::finish);
    addPage(SuccessPage, success);
    addPage(DevicePage, new ClickableFailStatusWidget(translateToQString("PIN-code has not been unblocked.\n"
                                                                         "The device might have been disconnected\n"
                                                                         "or is not working properly"),
                                                      this));
    addPage(WaitingPage, new LoadingStatusWidget(translateToQString("Unblocking PIN-code..."), this));
    showPage(InputPage);
}

QWidget* UnblockPinWidget::createInputPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(GuiParams::scaled(24), GuiParams::scaled(48), GuiParams::scaled(24), 0);
    layout->setSpacing(0);
    layout->addWidget(new KestovaLogo(page), 0, Qt::AlignCenter);
    layout->addSpacing(GuiParams::scaled(12));
    layout->addWidget(LabelBuilder()
                          .setText(translateToQString("Unblock user PIN-code"))
                          .setAlignment(Qt::AlignCenter)
                          .setColor(GuiParams::instance().colors().textPrimary)
                          .setPixelSize(GuiParams::scaled(24))
                          .setWeight(75)
                          .build(),
                      0, Qt::AlignCenter);
    layout->addSpacing(GuiParams::scaled(24));
    layout->addWidget(adminBox);
    layout->addSpacing(GuiParams::scaled(12));
    layout->addWidget(newPinBox);
    layout->addSpacing(GuiParams::scaled(12));
    layout->addWidget(repeatBox);
    layout->addSpacing(GuiParams::scaled(24));
    auto* unblock = new DialogButton(DialogButton::Unblock, page);
    connect(unblock, &QAbstractButton::clicked, this, &UnblockPinWidget::onUnblockBtnClicked);
    layout->addWidget(unblock);
    layout->addSpacing(GuiParams::scaled(4));
    auto* back = new NavigationButton(NavigationButton::Back, page);
    connect(back, &QAbstractButton::clicked, this, &UnblockPinWidget::finish);
    layout->addWidget(back, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

void UnblockPinWidget::showPage(quint64 key)
{
    if (key == SuccessPage)
        clearFields();
    setPage(key);
    if (key == DevicePage) {
        execPressAnyKeyDialog();
        finish();
    }
}

bool UnblockPinWidget::showsResult() const
{
    const std::optional<quint64> key = currentKey();
    return key == SuccessPage || key == FailurePage;
}

void UnblockPinWidget::setAdminError(const QString& message)
{
    adminBox->setError(message);
    adminBox->clear();
}

void UnblockPinWidget::setNewPinError(const QString& message)
{
    newPinBox->setError(message);
    newPinBox->clear();
    repeatBox->clear();
}

void UnblockPinWidget::onUnblockBtnClicked()
{
    const std::array<PasswordBox*, 3> boxes{adminBox, newPinBox, repeatBox};
    for (PasswordBox* box : boxes)
        box->clearError();
    for (PasswordBox* box : boxes) {
        if (box->text().isEmpty()) {
            box->setError(translateToQString("PIN-code field doesn't filled"));
            return;
        }
    }
    if (repeatBox->text() != newPinBox->text()) {
        repeatBox->setError(translateToQString("PIN-codes don't match"));
        return;
    }
    showPage(WaitingPage);
    emit unblockUserPinRequested(adminBox->text(), newPinBox->text());
}

void UnblockPinWidget::finish()
{
    // No PIN stays in the dialog once the user has left it.
    clearFields();
    emit finished();
}

void UnblockPinWidget::clearFields()
{
    adminBox->clear();
    newPinBox->clear();
    repeatBox->clear();
}

void UnblockPinWidget::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (adminBox->fieldHasFocus() || newPinBox->fieldHasFocus() || repeatBox->fieldHasFocus()))
        onUnblockBtnClicked();
    StackedWidget::keyPressEvent(event);
}

void UnblockPinWidget::paintEvent(QPaintEvent*)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.white, GuiParams::scaled(1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colors.whiteTranslucent);
    const qreal radius = GuiParams::scaledReal(12);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
