/*
 * Holds what the secret dialogs have in common: building the input page, placing the pages inside
 * the card, moving the focus and painting the card. The functions keep no state; the dialog
 * connects the returned buttons and calls paintDialogCard from its own paint event.
 */
#include "DialogInputPage.h"

#include "DialogButton.h"
#include "GuiParams.h"
#include "KestovaLogo.h"
#include "LabelBuilder.h"
#include "NavigationButton.h"
#include "PasswordBox.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace Primitives {

DialogInputPage buildDialogInputPage(const QString& title, int titleGap, const QList<PasswordBox*>& fields,
                                     int buttonType)
{
    DialogInputPage built;
    // The page has no parent yet; the caller takes it over by putting it into its own widget tree.
    // The fields become children of the page when they are added to its layout.
    built.page = new QWidget;
    auto* layout = new QVBoxLayout(built.page);
    layout->setContentsMargins(GuiParams::scaled(24), GuiParams::scaled(48), GuiParams::scaled(24), 0);
    layout->setSpacing(0);
    layout->addWidget(new KestovaLogo(built.page), 0, Qt::AlignCenter);
    layout->addSpacing(GuiParams::scaled(12));
    layout->addWidget(LabelBuilder()
                          .setText(title)
                          .setAlignment(Qt::AlignCenter)
                          .setColor(GuiParams::instance().colors().textPrimary)
                          .setPixelSize(GuiParams::scaled(24))
                          .setWeight(75)
                          .build(),
                      0, Qt::AlignCenter);
    layout->addSpacing(GuiParams::scaled(titleGap));
    for (int i = 0; i < fields.size(); ++i) {
        // The gap goes only between fields: two fields get one gap of 12, a single field none.
        if (i > 0)
            layout->addSpacing(GuiParams::scaled(12));
        layout->addWidget(fields[i]);
    }
    layout->addSpacing(GuiParams::scaled(24));
    built.confirm = new DialogButton(buttonType, built.page);
    layout->addWidget(built.confirm);
    layout->addSpacing(GuiParams::scaled(4));
    built.back = new NavigationButton(NavigationButton::Back, built.page);
    layout->addWidget(built.back, 0, Qt::AlignCenter);
    // The stretch takes up the spare height, so the content stays at the top.
    layout->addStretch();
    return built;
}

void focusFieldToCorrect(const QList<PasswordBox*>& fields)
{
    if (fields.isEmpty())
        return;
    // The pointer to the first field with an error wins; the empty list was ruled out above, so
    // first() is valid.
    const auto wrong = std::find_if(fields.begin(), fields.end(), [](const PasswordBox* box) { return box->showsError(); });
    (wrong != fields.end() ? *wrong : fields.first())->focusField();
}

void focusPageButton(QWidget* page)
{
    if (auto* button = page ? page->findChild<NavigationButton*>() : nullptr)
        button->setFocus(Qt::OtherFocusReason);
}

void seatPagesInCard(QLayout& pagesLayout, QWidget& inputPage, int inputInset)
{
    const int border = GuiParams::scaled(1);
    pagesLayout.setContentsMargins(border, border, border, border);
    QLayout* input = inputPage.layout();
    // The inset is added to the margins the page has now, so a second call would add it again. The
    // page must already have its layout. With an inset of -1, a left margin of 24 becomes 23,
    // while a bottom margin of 0 would become -1 and is held at 0.
    const QMargins kept = input->contentsMargins() + QMargins(inputInset, inputInset, inputInset, inputInset);
    // A negative margin would mean the style's default.
    input->setContentsMargins(std::max(kept.left(), 0), std::max(kept.top(), 0), std::max(kept.right(), 0),
                              std::max(kept.bottom(), 0));
}

void paintDialogCard(QWidget& dialog)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    QPainter painter(&dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.white, GuiParams::scaled(1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colors.whiteTranslucent);
    const qreal radius = GuiParams::scaledReal(12);
    painter.drawRoundedRect(dialog.rect(), radius, radius);
}

}  // namespace Primitives
