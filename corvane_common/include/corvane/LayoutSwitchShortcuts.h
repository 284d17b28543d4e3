#pragma once

// Qt key-and-modifier codes (a key event's modifiers OR'ed with its key) mapped to the names of
// the keyboard layout configuration's switch shortcuts. Kept apart from Constants.h: only Qt
// code includes it. Duplicate codes keep their first name, so the table has five entries.

#include <Qt>
#include <QString>

#include <unordered_map>

const std::unordered_map<int, QString> layoutSwitchShortcuts{
    {Qt::AltModifier, QStringLiteral("Alt+Shift")},
    {Qt::ShiftModifier, QStringLiteral("Alt+Shift")},
    // Meta with Space, never the plain Return that submits a PIN.
    {int(Qt::MetaModifier) | Qt::Key_Space, QStringLiteral("Meta+Space")},
    {int(Qt::MetaModifier | Qt::ShiftModifier) | Qt::Key_Meta, QStringLiteral("Alt+Shift")},
    {Qt::ShiftModifier, QStringLiteral("Alt+Shift")},
    {Qt::AltModifier, QStringLiteral("Alt+Shift")},
    {Qt::MetaModifier, QStringLiteral("Meta+Space")},
};
