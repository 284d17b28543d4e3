/*
 * Builds fixed-size status pages on one shared column: the base constructor places the logo and a
 * loader in the given state, and each derived constructor appends its own ending below them. The
 * endings are empty space with a time-out, a navigation button, or a line asking for a key press.
 * The pages decide nothing themselves: an owner listens to the time-out signal or the exposed
 * button, or catches the key.
 */
#include "StatusWidgets.h"

#include "GuiParams.h"
#include "KestovaLogo.h"
#include "LabelBuilder.h"
#include "LoaderWidget.h"
#include "NavigationButton.h"
#include "Translation.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Primitives {

namespace {

// The layout already belongs to the page, so addWidget() makes the page the button's parent and
// owner. The stretch after the button takes the remaining height and keeps the button near the
// loader.
NavigationButton* addNavigation(QVBoxLayout* layout, int type)
{
    auto* button = new NavigationButton(type);
    layout->addSpacing(GuiParams::scaled(24));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();
    return button;
}

void addPressAnyKey(QVBoxLayout* layout)
{
    layout->addSpacing(GuiParams::scaled(48));
    // Here the stretch comes before the text, which pushes the text down to the page's bottom
    // margin; the fixed spacing is the least gap above it.
    layout->addStretch();
    layout->addWidget(LabelBuilder()
                          .setText(translateToQString("Press any key to continue"))
                          .setAlignment(Qt::AlignCenter)
                          .setTextInteractionFlags(Qt::NoTextInteraction)
                          .setColor(GuiParams::instance().colors().textHint)
                          .setPixelSize(GuiParams::scaled(14))
                          .build());
}

}  // namespace

StatusWidget::StatusWidget(int loaderState, const QString& text, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setFixedSize(GuiParams::scaled(410), GuiParams::scaled(480));
    layout_->setContentsMargins(GuiParams::scaled(24), GuiParams::scaled(38), GuiParams::scaled(24),
                                GuiParams::scaled(48));
    // With no automatic spacing, the gaps between the parts are exactly those added with
    // addSpacing().
    layout_->setSpacing(0);
    layout_->addWidget(new KestovaLogo, 0, Qt::AlignHCenter);
    layout_->addSpacing(GuiParams::scaled(121));
    loader_ = new LoaderWidget(loaderState, text);
    layout_->addWidget(loader_);
}

LoadingStatusWidget::LoadingStatusWidget(const QString& text, QWidget* parent)
    : StatusWidget(LoaderWidget::Spinning, text, parent)
{
    layout_->addStretch();
    // Each start gives at most one timeout(); the timer does not repeat by itself.
    timer_.setSingleShot(true);
    timer_.setInterval(kTimeoutMs);
    connect(&timer_, &QTimer::timeout, this, &LoadingStatusWidget::timeout);
}

// Showing or hiding the page neither starts nor stops the timer, so the owner must do both; a
// timer left running on a hidden page still emits timeout().
void LoadingStatusWidget::startTimeout() { timer_.start(); }

void LoadingStatusWidget::stopTimeout() { timer_.stop(); }

// The base constructor has set layout_ before button_ is initialised, so it can be used here, and
// the button lands below the loader.
SuccessStatusWidget::SuccessStatusWidget(const QString& text, QWidget* parent)
    : StatusWidget(LoaderWidget::Success, text, parent), button_(addNavigation(layout_, NavigationButton::Ok))
{
}

FailStatusWidget::FailStatusWidget(const QString& text, QWidget* parent)
    : StatusWidget(LoaderWidget::Failure, text, parent), button_(addNavigation(layout_, NavigationButton::TryAgain))
{
}

ClickableSuccessStatusWidget::ClickableSuccessStatusWidget(const QString& text, QWidget* parent)
    : StatusWidget(LoaderWidget::Success, text, parent)
{
    addPressAnyKey(layout_);
}

ClickableFailStatusWidget::ClickableFailStatusWidget(const QString& text, QWidget* parent)
    : StatusWidget(LoaderWidget::Failure, text, parent)
{
    addPressAnyKey(layout_);
}

}  // namespace Primitives
