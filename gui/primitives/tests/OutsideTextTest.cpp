// Text from outside (user, token, session and connection names, PAM's messages) is shown as it
// stands wherever the panels show it: markup in it draws nothing and changes nothing.
#include "ChangeAuthTokenWidget.h"
#include "DialogIssueDesc.h"
#include "LoaderWidget.h"
#include "LoginDisabledInfo.h"
#include "LoginHolder.h"
#include "LoginTokenInfo.h"
#include "NetworkList.h"
#include "PanelsTestSupport.h"
#include "PromptedDialogLineEdit.h"
#include "StatusWidgets.h"
#include "TokenButton.h"
#include "WindowManagerList.h"

#include <QComboBox>

#include <functional>
#include <memory>

namespace {

using namespace PanelsTest;

// A name that would draw a local picture, turn bold and lose its ampersand if read as rich text;
// long enough to be cut where a row is narrow.
const QString kMarkupName = QStringLiteral(
    "<img src=\"/usr/share/pixmaps/debian-logo.png\" width=\"500\"><b>Ann</b> & Co &lt;staff&gt; "
    "administrator.of.the.branch@moscow.region.example.org");

// Everything a person can read under the widget: label texts and tooltips as Qt shows them, and
// the entries of lists; a wrapped text is read as one line.
QStringList seenTexts(const QWidget& root)
{
    QStringList seen;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&root));
    for (const QWidget* widget : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            seen << seenText(label->text(), label->textFormat());
        if (!widget->toolTip().isEmpty())
            seen << seenToolTip(widget);
        if (const auto* list = qobject_cast<const QComboBox*>(widget))
            for (int i = 0; i < list->count(); ++i)
                seen << list->itemText(i);
    }
    for (QString& text : seen)
        text.replace('\n', ' ');
    return seen;
}

struct Place {
    const char* name;
    std::function<QWidget*(const QString& text)> make;
};

const Place kPlaces[] = {
    {"login list of the password form",
     [](const QString& text) { return Primitives::LoginHolder::createLoginAndPasswordForm({text}, nullptr); }},
    {"account list of the token form",
     [](const QString& text) {
         return Primitives::LoginHolder::createLoginAndPinForm(token(0, "1000"), {text}, nullptr);
     }},
    {"locked user of the lock screen's password form",
     [](const QString& text) { return Primitives::LoginHolder::createPasswordForm(text, false, nullptr); }},
    {"locked user of the lock screen's token form",
     [](const QString& text) { return Primitives::LoginHolder::createPinForm(token(0, "1000"), text, nullptr); }},
    {"token row's id",
     [](const QString& text) {
         auto* info = new Primitives::LoginTokenInfo;
         info->setToken("Kestova Vanta 3.0", text);
         return info;
     }},
    {"token tile's id", [](const QString& text) { return new Primitives::TokenButton(0, text, true, false, nullptr); }},
    {"session list",
     [](const QString& text) { return new Primitives::WindowManagerList({text, "xfce"}, text, nullptr); }},
    {"network list",
     [](const QString& text) {
         return new Primitives::NetworkList({Network{text, 2, 1, true}}, Primitives::WiFiOn, nullptr);
     }},
    {"issue panel",
     [](const QString& text) {
         auto* panel = new Primitives::DialogIssueDesc;
         panel->setError(text);
         return panel;
     }},
    {"fail page", [](const QString& text) { return new Primitives::ClickableFailStatusWidget(text); }},
    {"change dialog's failure",
     [](const QString& text) {
         auto* dialog = new Primitives::ChangeAuthTokenWidget(0, nullptr);
         dialog->fail(text);
         dialog->retry();
         return dialog;
     }},
    {"login field's error",
     [](const QString& text) {
         auto* field = new Primitives::PromptedDialogLineEdit("Login", {}, false);
         field->setError(text);
         return field;
     }},
    {"reasons panel", [](const QString& text) { return new Primitives::LoginDisabledInfo({text}); }},
};

using OutsideTextTest = WidgetTest;

TEST_F(OutsideTextTest, MarkupInOutsideTextIsShownAsItStands)
{
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        std::unique_ptr<QWidget> widget(place.make(kMarkupName));
        if (widget->minimumWidth() != widget->maximumWidth())
            widget->setFixedWidth(std::min(widget->sizeHint().width(), GuiParams::scaled(362)));
        widget->show();
        QApplication::processEvents();
        const QStringList seen = seenTexts(*widget);
        EXPECT_TRUE(seen.contains(kMarkupName)) << seen.join(" | ").toStdString();
        for (const QLabel* label : widget->findChildren<QLabel*>())
            EXPECT_EQ(seenText(label->text(), label->textFormat()), label->text()) << label->text().toStdString();
    }
}

}  // namespace
