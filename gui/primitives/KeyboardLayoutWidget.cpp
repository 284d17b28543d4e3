#include "KeyboardLayoutWidget.h"

#include "GuiParams.h"
#include "LabelBuilder.h"

#include <QHBoxLayout>
#include <QLabel>

namespace Primitives {

KeyboardLayoutWidget::KeyboardLayoutWidget(const QString& layoutName, QWidget* parent)
    : AnimatedButton(parent)
{
    setFixedSize(GuiParams::scaled(40), GuiParams::scaled(40));
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    caption = LabelBuilder().setColor(GuiParams::instance().colors().textPrimary).setPixelSize(GuiParams::scaled(16)).build();
    layout->addWidget(caption);
    setLayoutName(layoutName);
}

void KeyboardLayoutWidget::setLayoutName(const QString& name)
{
    const QString upper = name.toUpper();
    caption->setText(upper == QLatin1String("US") ? QStringLiteral("EN") : upper);
}

}  // namespace Primitives
