/*
 * Shows the current date and time as label text, rewritten by a timer that the label owns.
 */
#include "ClockLabel.h"

#include "GuiParams.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

namespace Primitives {

ClockLabel::ClockLabel(QWidget* parent)
    : QLabel(parent)
{
    QFont font(GuiParams::instance().fontFamily());
    font.setWeight(50);
    font.setPixelSize(GuiParams::scaled(16));
    setFont(font);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ClockLabel::showTime);
    timer->start(1000);
    // The timer first fires after a full second; without this call the label would start empty.
    showTime();
}

void ClockLabel::showTime()
{
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The weekday is formatted apart because it alone is upper-cased.
    setText(locale.toString(now, QStringLiteral("ddd")).toUpper() + QLatin1Char(' ') +
            locale.toString(now, QStringLiteral("dd MMMM yyyy hh:mm")));
}

}  // namespace Primitives
