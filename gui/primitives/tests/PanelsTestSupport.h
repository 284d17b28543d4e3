#pragma once

#include "DialogPinEdit.h"
#include "GuiParams.h"
#include "PasswordBox.h"
#include "StackedWidget.h"
#include "TestApplication.h"
#include "TokenDesc.h"
#include "XvfbDisplay.h"

#include "testsupport/RequireChild.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace PanelsTest {

// Every test of the panels runs with the application and the style set up.
class WidgetTest : public testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        GuiParams::instance();
    }
};

// Tests of top-level windows with a shape (the popups) run on a private X server.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        static XvfbDisplay display;
        testApplication();
        GuiParams::instance();
    }
    // Popups are deleted later: no window may outlive the test into the application's exit.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

inline Primitives::TokenDesc token(int model, const QString& id, bool hasAccounts = true, bool userPinBlocked = false,
                                   bool adminPinBlocked = false, QHash<QString, int> accounts = {})
{
    Primitives::TokenDesc desc;
    desc.model = model;
    desc.id = id;
    desc.hasAccounts = hasAccounts;
    desc.userPinBlocked = userPinBlocked;
    desc.adminPinBlocked = adminPinBlocked;
    desc.accounts = std::move(accounts);
    return desc;
}

inline Primitives::DialogPinEdit* field(const Primitives::PasswordBox* box)
{
    return TestSupport::requireChild<Primitives::DialogPinEdit>(box);
}

inline void type(Primitives::PasswordBox* box, const QString& text)
{
    field(box)->setText(text);
}

// The red message under a secret field, empty when it is hidden.
inline QString errorText(const Primitives::PasswordBox* box)
{
    const auto* label = box->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return label && !label->isHidden() ? label->text() : QString();
}

inline std::optional<quint64> currentPage(const QWidget* owner)
{
    const auto* stack = qobject_cast<const Primitives::StackedWidget*>(owner);
    if (!stack)
        stack = owner->findChild<Primitives::StackedWidget*>();
    return stack ? stack->currentKey() : std::nullopt;
}

// The widgets of a layout in order, nested layouts left out.
inline QList<QWidget*> layoutWidgets(const QLayout* layout)
{
    QList<QWidget*> widgets;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget())
            widgets.append(widget);
    return widgets;
}

// What a person reads of a text that Qt shows in the format: rich text is rendered (an image
// becomes one object character), anything else stands as it is.
inline QString seenText(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

// A widget's tooltip as Qt's tooltip window shows it (it decides the format by the text).
inline QString seenToolTip(const QWidget* widget) { return seenText(widget->toolTip(), Qt::AutoText); }

// Presses a key in the press-any-key dialog once it is up.
inline void pressKeyWhenAsked()
{
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activePopupWidget();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_Space);
    });
}

}  // namespace PanelsTest
