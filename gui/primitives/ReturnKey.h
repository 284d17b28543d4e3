#pragma once

class QAbstractButton;
class QKeyEvent;

namespace Primitives {

// Return, or Enter on the keypad: the keys that press the focused button or confirm a page.
bool isReturnKey(const QKeyEvent& event);

// Return or Enter on a focused button clicks it, once per press (a held key does not repeat
// the click); true when the key was one of them, and taken.
bool clickOnReturn(QAbstractButton& button, QKeyEvent& event);

}  // namespace Primitives
