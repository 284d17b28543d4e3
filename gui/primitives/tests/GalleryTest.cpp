// Renders every primitive of the widget library into images for a person to look at; it checks
// only that no image is blank.

#include "AnimatedButton.h"
#include "BackgroundWidget.h"
#include "BlurredBackgroundWidget.h"
#include "ColoredSvg.h"
#include "DialogButton.h"
#include "DialogIssueDesc.h"
#include "DialogPinEdit.h"
#include "DialogPinWatchButton.h"
#include "GuiParams.h"
#include "KestovaLogo.h"
#include "LabelBuilder.h"
#include "MiniLoaderWidget.h"
#include "NavigationButton.h"
#include "PromptedDialogLineEdit.h"
#include "ScrollArea.h"
#include "StatusWidgets.h"
#include "Switch.h"
#include "TrayList.h"

#include "TestApplication.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QSvgWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace Primitives;

// A translucent rounded panel over the background, holding the content.
QWidget* frosted(BackgroundWidget* background, QWidget* content, QList<BlurredBackgroundWidget*>& glass)
{
    // The panel starts without a parent and is owned only once the caller adds it to a layout
    // installed on a stage. Until then nothing else deletes it.
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(content);
    // The glass is a child of the panel but stays out of its layout, so the 24-pixel margins inset
    // the content alone and the glass takes no layout space.
    auto* face = new BlurredBackgroundWidget(background, panel, panel);
    // The glass is created after the content has joined the panel, so it would be stacked above
    // it. Without lower() it would cover what the panel holds.
    face->lower();
    // save() refreshes the glass through these pointers, so the stage that owns the panels has to
    // outlive the call.
    glass.append(face);
    return panel;
}

class Gallery : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows no widget before the application object exists.
        testApplication();
        // Creates missing parent directories too; QImage::save() makes none and would fail.
        QDir().mkpath(SCREENSHOT_DIR);
    }

    // Shows the stage, lets layouts and animations settle, frosts the panels and saves it.
    void save(BackgroundWidget& stage, const QList<BlurredBackgroundWidget*>& glass, const char* name)
    {
        // The layouts settle their geometry for a shown stage, and qWait() keeps the event loop
        // running so that timers and animations advance, which a plain sleep would not allow.
        stage.show();
        QTest::qWait(200);
        // Comes after the first wait, when the panels have their places over the background. The
        // second, shorter wait lets the repaints this causes go through before the grab.
        for (BlurredBackgroundWidget* face : glass)
            face->updateBackground();
        QTest::qWait(50);
        const QImage image = stage.grab().toImage();
        const QString path = QString(SCREENSHOT_DIR) + "/widgets-" + name + ".png";
        // A failed ASSERT leaves save() only: the colour check is skipped, but the test goes on to
        // its next scene.
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        QSet<QRgb> colours;
        // Samples every seventh pixel both ways to stay quick: a 1280x800 stage gives 183 x 115 =
        // 21045 samples. At least three distinct colours must turn up among them, so detail that
        // falls between the sampled pixels does not count.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 2) << name << " is blank";
    }

    // Members are initialised before SetUp() runs, so the comma expression creates the application
    // first and only then reads the palette.
    const GuiParams::Colors colors = (testApplication(), GuiParams::instance().colors());
};

// Being outside the fixture, it asks GuiParams for the colour itself, so the application has to
// exist before the call.
QLabel* caption(const QString& text)
{
    return LabelBuilder().setText(text).setColor(GuiParams::instance().colors().textSecondary).setPixelSize(12).build();
}

// Each block builds one scene on a stage of its own. The stage is a local variable and deletes the
// widgets its layouts adopted at the closing brace, so no scene affects the next.
TEST_F(Gallery, RendersEveryPrimitive)
{
    // Background with a frosted panel and the logo.
    {
        BackgroundWidget stage;
        stage.resize(1280, 800);
        QList<BlurredBackgroundWidget*> glass;
        auto* layout = new QVBoxLayout(&stage);
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->addWidget(new KestovaLogo, 0, Qt::AlignHCenter);
        inner->addWidget(LabelBuilder().setText("Frosted panel over the background").setPixelSize(16).build(), 0,
                         Qt::AlignHCenter);
        QWidget* panel = frosted(&stage, content, glass);
        // With the 24-pixel margins on each side, 362x252 is left for the logo and the label.
        panel->setFixedSize(410, 300);
        layout->addWidget(panel, 0, Qt::AlignCenter);
        save(stage, glass, "background");
    }

    // Every icon at its own size, tinted and plain.
    {
        BackgroundWidget stage;
        stage.resize(900, 620);
        auto* grid = new QGridLayout(&stage);
        // Resource names without prefix or extension. They double as the captions, so a new icon
        // needs only its name here.
        const char* names[] = {"kestova-logo", "eye", "eye_crossed", "no_tokens", "checked_arrow",
                               "dialog_error_icon", "dialog_warning_icon", "drop_down_arrow",
                               "drop_down_arrow_grey", "drop_down_arrow_open", "empty", "success", "failed",
                               "gray_exclamation_icon", "key_outline_black", "key_outline_green", "net_ethernet",
                               "net_manager", "net_retry", "net_wifi", "net_wifi_new", "reboot_button",
                               "settings_icon", "shutdown_button", "token_icon_jc", "token_icon_kv",
                               "token_icon_yk", "token_status_blocked", "token_status_no_account"};
        int index = 0;
        for (const char* name : names) {
            auto* cell = new QWidget;
            auto* column = new QVBoxLayout(cell);
            auto* svg = new QSvgWidget(QString(":/images/") + name);
            const QSize size = svg->renderer()->defaultSize();
            // Only the width decides: a 400x80 picture is quartered to 100x20, while one 150 wide
            // keeps its size. Fixing the size stops the cell from stretching the picture.
            svg->setFixedSize(size.width() > 150 ? size / 4 : size);
            column->addWidget(svg, 0, Qt::AlignCenter);
            column->addWidget(caption(name), 0, Qt::AlignCenter);
            // Six to a row: index 7 goes to row 1, column 1, and the last of the 29 names, index
            // 28, to row 4, column 4.
            grid->addWidget(cell, index / 6, index % 6);
            ++index;
        }
        // No panel here is frosted, so the list is empty and the refresh loop has nothing to do.
        save(stage, {}, "icons");
    }

    // Buttons and decorations in their states.
    {
        BackgroundWidget stage;
        stage.resize(900, 520);
        QList<BlurredBackgroundWidget*> glass;
        auto* outer = new QVBoxLayout(&stage);
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        grid->setSpacing(12);
        int row = 0;
        // The states are imitated by setting colours directly, not by sending mouse events, so the
        // picture does not depend on where the pointer is.
        const std::pair<const char*, std::function<void(AnimatedButton&)>> states[] = {
            {"resting", [](AnimatedButton&) {}},
            {"hovered", [&](AnimatedButton& b) { b.setBackColor(colors.whiteTranslucent); }},
            {"pressed", [&](AnimatedButton& b) {
                 b.setBackColor(colors.white);
                 b.setTextColor(colors.teal);
             }},
        };
        int column = 0;
        for (const auto& [name, apply] : states) {
            auto* button = new AnimatedButton;
            auto* layout = new QHBoxLayout(button);
            layout->addWidget(new ColoredSvg(":images/settings_icon"));
            layout->addWidget(LabelBuilder().setText(QString("Animated button, ") + name).setPixelSize(16).build());
            apply(*button);
            grid->addWidget(button, row, column++);
        }
        ++row;
        column = 0;
        // The first entry spells out std::pair because the element type cannot be deduced from
        // bare braces. The order is checked, then enabled, which gives the captions "off", "on",
        // "off, disabled" and "on, disabled".
        for (const auto& [checked, enabled] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
            auto* toggle = new Switch;
            toggle->setChecked(checked);
            toggle->setEnabled(enabled);
            auto* cell = new QWidget;
            auto* layout = new QHBoxLayout(cell);
            layout->addWidget(toggle);
            layout->addWidget(caption(QString(checked ? "on" : "off") + (enabled ? "" : ", disabled")));
            grid->addWidget(cell, row, column++);
        }
        ++row;
        column = 0;
        // The types are plain numbers, here and in the navigation row below; a further type shows
        // up only once it is added to the list.
        for (int type : {0, 1, 2, 3})
            grid->addWidget(new DialogButton(type), row, column++);
        ++row;
        column = 0;
        // The alignment keeps each button at its preferred size instead of filling the grid cell.
        for (int type : {0, 1, 2, 3})
            grid->addWidget(new NavigationButton(type), row, column++, Qt::AlignCenter);
        ++row;
        grid->addWidget(new KestovaLogo, row, 0);
        auto* spinner = new MiniLoaderWidget;
        // Pinned so that the cell does not decide how large the spinner is drawn.
        spinner->setFixedSize(24, 24);
        grid->addWidget(spinner, row, 1);
        outer->addWidget(frosted(&stage, content, glass), 0, Qt::AlignCenter);
        save(stage, glass, "buttons");
    }

    // Status pages side by side.
    {
        BackgroundWidget stage;
        // Wide enough for five pages in one row: about 440 pixels each before margins and spacing.
        stage.resize(2200, 560);
        QList<BlurredBackgroundWidget*> glass;
        auto* row = new QHBoxLayout(&stage);
        const QList<QWidget*> pages = {
            new LoadingStatusWidget("Checking the PIN-code..."),
            new SuccessStatusWidget("PIN-code has been unblocked"),
            new FailStatusWidget("Wrong PIN-code. 2 attempts left"),
            new ClickableSuccessStatusWidget("The password has been changed"),
            new ClickableFailStatusWidget("The required device is not connected"),
        };
        for (QWidget* page : pages) {
            QWidget* panel = frosted(&stage, page, glass);
            // Undoes the 24-pixel margins set by frosted(), so the page reaches the edges of its
            // panel.
            panel->layout()->setContentsMargins(0, 0, 0, 0);
            row->addWidget(panel);
        }
        save(stage, glass, "status-pages");
    }

    // Fields: secret field in its states, login fields, issue panels.
    {
        BackgroundWidget stage;
        stage.resize(900, 760);
        QList<BlurredBackgroundWidget*> glass;
        auto* outer = new QVBoxLayout(&stage);
        auto* content = new QWidget;
        // All fields share this width; the panel's margins bring it to 458 pixels.
        content->setFixedWidth(410);
        auto* column = new QVBoxLayout(content);
        column->setSpacing(10);
        column->addWidget(caption("Secret field: empty, masked, revealed, error"));
        column->addWidget(new DialogPinEdit("PIN-code"));
        auto* masked = new DialogPinEdit("PIN-code");
        masked->setText("123456");
        column->addWidget(masked);
        auto* revealed = new DialogPinEdit("Password");
        revealed->setText("demo-password");
        // click() emits the button's signals as a user's press would, so the text is revealed
        // through the field's own handling.
        revealed->revealButton()->click();
        column->addWidget(revealed);
        auto* wrong = new DialogPinEdit("PIN-code");
        wrong->setText("1234");
        // Nothing in this scene checks a PIN, so the error look is requested by hand.
        wrong->updateStyle(DialogPinEdit::Error);
        column->addWidget(wrong);
        column->addWidget(caption("Login fields: plain, users, token accounts, no accounts, error"));
        // The account list and the flag together select the case: empty or filled with false for
        // the first two fields, filled or empty with true for the next two.
        column->addWidget(new PromptedDialogLineEdit("Login", {}, false));
        column->addWidget(new PromptedDialogLineEdit("Login", {"alice", "bob"}, false));
        auto* accounts = new PromptedDialogLineEdit("Login", {"alice", "bob@example.org"}, true);
        // Chosen explicitly, so the picture does not depend on what the field selects by itself.
        accounts->comboBox()->setCurrentIndex(0);
        column->addWidget(accounts);
        column->addWidget(new PromptedDialogLineEdit("Login", {}, true));
        auto* failed = new PromptedDialogLineEdit("Login", {}, false);
        failed->setError("The user does not exist");
        column->addWidget(failed);
        auto* error = new DialogIssueDesc;
        error->setError("Wrong PIN-code. 2 attempts left");
        column->addWidget(error);
        auto* warning = new DialogIssueDesc;
        // Much longer than the error text above, to show how the panel copes with a long message
        // at this width.
        warning->setWarning("The certificate of this account expires in 5 days. Ask your administrator for a "
                            "new one before it expires");
        column->addWidget(warning);
        column->addWidget(new DialogButton(DialogButton::Continue));
        outer->addWidget(frosted(&stage, content, glass), 0, Qt::AlignCenter);
        save(stage, glass, "fields");
    }

    // Tray list with a header and more rows than fit.
    {
        BackgroundWidget stage;
        stage.resize(640, 360);
        auto* outer = new QHBoxLayout(&stage);
        // The row count also picks the variant: above three, the list gets a header with a switch
        // and the other icon.
        const std::pair<const char*, int> lists[] = {{"short", 2}, {"scrolling", 9}};
        for (const auto& [name, rows] : lists) {
            auto* list = new TrayList;
            list->setMinimumWidth(240);
            if (rows > 3) {
                auto* header = new QWidget;
                auto* layout = new QHBoxLayout(header);
                layout->setContentsMargins(15, 12, 15, 8);
                layout->addWidget(LabelBuilder().setText("Wi-Fi").setPixelSize(16).build());
                layout->addStretch();
                auto* toggle = new Switch;
                toggle->setChecked(true);
                layout->addWidget(toggle);
                list->insertHeader(header);
            }
            for (int i = 0; i < rows; ++i) {
                auto* item = new TrayListItem;
                auto* layout = new QHBoxLayout(item);  // inside the button's own margins
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(new ColoredSvg(rows > 3 ? ":images/net_wifi" : ":images/shutdown_button"));
                // Rows are numbered from one, as in "short row 1" and "scrolling row 9".
                layout->addWidget(LabelBuilder().setText(QString("%1 row %2").arg(name).arg(i + 1)).setPixelSize(16).build());
                layout->addStretch();
                // One row per list carries the highlight, so both looks can be compared.
                if (i == 0)
                    item->setBackColor(colors.whiteTranslucent);
                list->addItem(item);
            }
            // Lists of unequal height start at the same upper edge instead of being centred or
            // stretched.
            outer->addWidget(list, 0, Qt::AlignTop);
        }
        save(stage, {}, "tray-list");
    }
}

}  // namespace
