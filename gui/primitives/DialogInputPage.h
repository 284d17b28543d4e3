#pragma once

#include <QList>
#include <QString>

class QAbstractButton;
class QLayout;
class QWidget;

namespace Primitives {

class PasswordBox;

// The input page of the secret dialogs (PIN unblocking, secret change): the word mark, the
// title, the secret fields, the dialog's button and "Back" under it.
struct DialogInputPage {
    QWidget* page = nullptr;
    QAbstractButton* confirm = nullptr;
    QAbstractButton* back = nullptr;
};

// titleGap: the space between the title and the first field, unscaled.
DialogInputPage buildDialogInputPage(const QString& title, int titleGap, const QList<PasswordBox*>& fields,
                                     int buttonType);

// Back on the input page after a failure: typing goes on in the first field that shows an
// error, else in the first field.
void focusFieldToCorrect(const QList<PasswordBox*>& fields);

// A result page shown: its button takes the focus, so that Return presses it.
void focusPageButton(QWidget* page);

// Seats the pages of a secret dialog just inside the border of its card: a status page, as large
// as the card within that border, is then centred on the card. The input page, which fills the
// card, keeps `inputInset` pixels more round its own margins (negative: fewer).
void seatPagesInCard(QLayout& pagesLayout, QWidget& inputPage, int inputInset);

// Paints the secret dialogs' card: translucent white with a white border and round corners.
void paintDialogCard(QWidget& dialog);

}  // namespace Primitives
