#pragma once

#include <QLabel>

namespace Primitives {

// The action bar's clock: weekday, date and time in the system locale, refreshed every second.
class ClockLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClockLabel(QWidget* parent);

public slots:
    void showTime();
};

}  // namespace Primitives
