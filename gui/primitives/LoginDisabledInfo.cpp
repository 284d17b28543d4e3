/*
 * Stacks a heading and one label per reason in a column, adding up the column's height on the way
 * so that the panel can be fixed to it. Painting then only fills a rounded plate behind the
 * labels.
 */
#include "LoginDisabledInfo.h"

#include "GuiParams.h"
#include "LabelBuilder.h"
#include "Translation.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace Primitives {

LoginDisabledInfo::LoginDisabledInfo(const QStringList& reasons, QWidget* parent)
    : QWidget(parent)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    const int margin = GuiParams::scaled(12);
    const int spacing = GuiParams::scaled(8);
    const int lineHeight = GuiParams::scaled(20);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);

    QLabel* heading = LabelBuilder()
                          .setText(translateToQString("Unavailable to login in system:"))
                          .setColor(colors.textHint)
                          .setPixelSize(GuiParams::scaled(14))
                          .build();
    heading->setFixedHeight(lineHeight);
    layout->addWidget(heading);

    // This sum must match what the layout uses: two margins and the heading, then one spacing and
    // one label per reason. Unscaled, that is 12 + 20 + 12 = 44 for an empty list and 44 + 8 + 20
    // = 72 for one single-line reason.
    int height = margin + lineHeight + margin;
    for (const QString& reason : reasons) {
        QLabel* label = LabelBuilder().setText(reason).setColor(colors.textPrimary).setPixelSize(GuiParams::scaled(14)).build();
        // Only explicit line breaks count: a reason with one break gets 20 + 20 = 40.
        const int labelHeight = lineHeight + lineHeight * static_cast<int>(reason.count(QLatin1Char('\n')));
        label->setFixedHeight(labelHeight);
        layout->addWidget(label);
        height += spacing + labelHeight;
    }
    setFixedHeight(height);
}

void LoginDisabledInfo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(GuiParams::instance().colors().white);
    const qreal radius = GuiParams::scaledReal(8);
    painter.drawRoundedRect(rect(), radius, radius);
}

}  // namespace Primitives
