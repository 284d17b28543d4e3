#pragma once

#include "AnimatedButton.h"

class QLabel;

namespace Primitives {

// The action bar's button that shows the keyboard layout in use and asks for the next one.
class KeyboardLayoutWidget : public AnimatedButton {
    Q_OBJECT
public:
    KeyboardLayoutWidget(const QString& layoutName, QWidget* parent);

    // Shows the name in capitals; "us" reads "EN".
    void setLayoutName(const QString& name);

private:
    QLabel* caption;
};

}  // namespace Primitives
