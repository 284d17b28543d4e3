/*
 * Keeps a scrollable column of tiles in step with the list of tokens. A tile's click or toggle
 * becomes one of two signals, and the slots of this class record the choice in selection.
 * setTokens() discards the old tiles, builds new ones and clicks the one to be checked, so a
 * choice made by code takes the same path as one made by the user. selection outlives the rebuild,
 * which is how the earlier choice is found again.
 */
#include "LoginVariants.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "LoginAndPasswordButton.h"
#include "ScrollArea.h"
#include "TokenButton.h"
#include "TokenStatusTiles.h"
#include "Translation.h"

#include <QPainter>
#include <QVBoxLayout>

namespace Primitives {

LoginVariantsLabel::LoginVariantsLabel(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(GuiParams::scaled(192), GuiParams::scaled(50));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(GuiParams::scaled(8), GuiParams::scaled(16), GuiParams::scaled(4), GuiParams::scaled(16));
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(LabelBuilder()
                          .setText(translateToQString("Login variants"))
                          .setColor(Qt::black)
                          .setPixelSize(GuiParams::scaled(16))
                          .setWeight(57)
                          .build());
}

void LoginVariantsLabel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    const int line = GuiParams::scaled(1);
    painter.fillRect(0, height() - line, width(), line, GuiParams::instance().colors().white);
}

LoginVariants::LoginVariants()
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Unscaled, the heading takes 50 of the 480 and leaves 430 to the scroll area.
    setFixedSize(GuiParams::scaled(192), GuiParams::scaled(480));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);

    scrollArea = new ScrollArea(true, this);
    scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Connected before the first tiles are built, so that the selection always follows the
    // tiles before any receiver that the screen connects later runs.
    connect(this, &LoginVariants::loginAndPasswordVariantSelected, this,
            &LoginVariants::onLoginAndPasswordVariantSelected);
    connect(this, &LoginVariants::tokenVariantSelected, this, &LoginVariants::onTokenVariantSelected);
    // Needs scrollArea and both connections in place. It gives the column its password tile, with
    // no token selected, before a token list arrives.
    setTokens({}, std::nullopt, false);

    layout->addWidget(new LoginVariantsLabel(this));
    layout->addWidget(scrollArea);
}

void LoginVariants::setTokens(const QList<TokenDesc>& tokens, std::optional<QString> preselectedId, bool pkcs11Missing)
{
    if (QWidget* old = scrollArea->takeWidget()) {
        // Deletion waits for the event loop, so an old tile stays valid if this rebuild was
        // started from one of its own signals.
        old->hide();
        old->deleteLater();
    }

    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto* layout = new QVBoxLayout(content);
    const int margin = GuiParams::scaled(12);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(GuiParams::scaled(8));

    auto* passwordTile = new LoginAndPasswordButton(content);
    layout->addWidget(passwordTile, 0, Qt::AlignTop | Qt::AlignHCenter);
    connect(passwordTile, &QAbstractButton::clicked, this, &LoginVariants::loginAndPasswordVariantSelected);

    bool tileClicked = false;
    for (const TokenDesc& token : tokens) {
        auto* tile = new TokenButton(token.model, token.id, token.hasAccounts, token.userPinBlocked, content);
        layout->addWidget(tile, 0, Qt::AlignTop | Qt::AlignHCenter);
        // A tile also toggles when it loses the check to another, so only the checked half is
        // reported. The token is copied into the lambda because the list may be gone by then.
        connect(tile, &QAbstractButton::toggled, this, [this, token](bool checked) {
            if (checked)
                emit tokenVariantSelected(token);
        });
        // Read afresh on each pass, because click() updates selection through the signals before
        // it returns. Say A was selected and B is preselected: in the order B, A, clicking B makes
        // selection B and A no longer matches; in the order A, B, A is clicked first and B then
        // replaces it. B wins either way.
        const bool wasSelected = selection && selection->id == token.id;
        if (wasSelected || (preselectedId && *preselectedId == token.id)) {
            tile->click();
            tileClicked = true;
        }
    }

    // With no match among the tokens, the click on the password tile also resets selection, so a
    // token that was removed is not kept.
    if (!tileClicked) {
        passwordTile->click();
        emit loginAndPasswordVariantSelected();
    }

    // A missing PKCS#11 module is reported even when tokens are listed, and takes precedence over
    // the notice about an empty list.
    if (!tokens.isEmpty() && !pkcs11Missing) {
        layout->addStretch();
    } else {
        if (pkcs11Missing)
            layout->addWidget(new Pkcs11NotFound(content), 0, Qt::AlignCenter);
        else
            layout->addWidget(new TokenNotInserted(content), 0, Qt::AlignCenter);
        // A single auto-exclusive tile could otherwise be unchecked by clicking it.
        connect(passwordTile, &QAbstractButton::clicked, passwordTile, [passwordTile] { passwordTile->setChecked(true); });
    }

    scrollArea->setContent(content);
}

std::optional<TokenDesc> LoginVariants::selectedToken() const
{
    return selection;
}

void LoginVariants::onLoginAndPasswordVariantSelected()
{
    selection.reset();
}

void LoginVariants::onTokenVariantSelected(TokenDesc token)
{
    // Replaces the whole description even when the id is the same, so a rebuild also refreshes the
    // stored token.
    selection = std::move(token);
}

void LoginVariants::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    const int line = GuiParams::scaled(1);
    // Children paint over their parent, so this line shows only where they leave the right edge
    // transparent.
    painter.fillRect(width() - line, 0, line, height(), GuiParams::instance().colors().white);
}

}  // namespace Primitives
