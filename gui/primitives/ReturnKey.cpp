/*
 * Recognises the two confirming keys and turns a press into a button click.
 */
#include "ReturnKey.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace Primitives {

bool isReturnKey(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

bool clickOnReturn(QAbstractButton& button, QKeyEvent& event)
{
    if (!isReturnKey(event))
        return false;
    // Repeats are accepted too, so a held key does not travel on to the parent.
    event.accept();
    if (!event.isAutoRepeat())
        button.click();
    return true;
}

}  // namespace Primitives
