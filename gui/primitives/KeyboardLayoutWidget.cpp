/*
 * A button whose face is a single caption label, with the pointer and size rules set once in the
 * constructor. The first name and later ones take the same path through setLayoutName.
 */
#include "KeyboardLayoutWidget.h"

#include "GuiParams.h"
#include "LabelBuilder.h"

#include <QHBoxLayout>
#include <QLabel>

namespace Primitives {

KeyboardLayoutWidget::KeyboardLayoutWidget(const QString& layoutName, QWidget* parent)
    : AnimatedButton(parent)
{
    // Square for the usual two or three letters, wider for a longer name, which shows whole.
    setFixedHeight(GuiParams::scaled(40));
    setMinimumWidth(GuiParams::scaled(40));
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(GuiParams::scaled(4), 0, GuiParams::scaled(4), 0);
    layout->setAlignment(Qt::AlignCenter);
    caption = LabelBuilder().setColor(GuiParams::instance().colors().textPrimary).setPixelSize(GuiParams::scaled(16)).build();
    layout->addWidget(caption);
    // Comes last because it writes to the caption, which has to exist by then.
    setLayoutName(layoutName);
}

void KeyboardLayoutWidget::setLayoutName(const QString& name)
{
    const QString upper = name.toUpper();
    // Compared after capitalising, so "us" and "Us" match as well; a name that merely contains it,
    // such as "us-intl", does not and shows as "US-INTL".
    caption->setText(upper == QLatin1String("US") ? QStringLiteral("EN") : upper);
}

}  // namespace Primitives
