/*
 * Feeds token lists to the login column and checks the tiles, the selection and the signals that
 * follow. A call of setTokens replaces the column's content, so the tiles are looked up again
 * through tilesOf after it, while the old ones live on hidden until their deferred deletion runs.
 * The selection is carried over by token id and gives way to a preselected id that is in the new
 * list; if neither is found, "Login and password" is chosen. The other cases cover the model table
 * and the look of single tiles.
 */
#include "LoginAndPasswordButton.h"
#include "LoginVariants.h"
#include "PanelsTestSupport.h"
#include "ScrollArea.h"
#include "TokenButton.h"
#include "TokenModel.h"
#include "TokenStatusTiles.h"

#include <QSignalSpy>
#include <QSvgWidget>

namespace {

using namespace PanelsTest;
using Primitives::LoginAndPasswordButton;
using Primitives::LoginVariants;
using Primitives::TokenButton;
using Primitives::TokenDesc;

// What the column shows after a rebuild.
struct Tiles {
    LoginAndPasswordButton* password = nullptr;
    QList<TokenButton*> tokens;
    QWidget* statusTile = nullptr;

    // The index of the checked token tile, -1 for "Login and password", -2 for none.
    int checked() const
    {
        // The pointer is used without a null check, so a test has to make sure that the tile was
        // found before it asks.
        if (password->isChecked())
            return -1;
        for (int i = 0; i < tokens.size(); ++i)
            if (tokens[i]->isChecked())
                return i;
        return -2;
    }
};

Tiles tilesOf(const LoginVariants& variants)
{
    Tiles tiles;
    // Looks only in the widget the scroll area holds now, so tiles of an earlier list that still
    // wait for deletion are not picked up.
    const QWidget* content = TestSupport::requireChild<Primitives::ScrollArea>(&variants)->widget();
    for (QWidget* widget : layoutWidgets(content->layout())) {
        // Whatever is neither the password tile nor a token tile is taken for the status tile, and
        // the pointer stays null when there is none.
        if (auto* password = qobject_cast<LoginAndPasswordButton*>(widget))
            tiles.password = password;
        else if (auto* tile = dynamic_cast<TokenButton*>(widget))
            tiles.tokens.append(tile);
        else
            tiles.statusTile = widget;
    }
    return tiles;
}

QStringList labelTexts(const QWidget* widget)
{
    QStringList texts;
    // The labels come in the order they were added, which lets TokenTileTexts compare the model
    // name and the id by position.
    for (const QLabel* label : widget->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

using LoginVariantsTest = WidgetTest;

TEST_F(LoginVariantsTest, TokenListsBecomeTiles)
{
    enum Status { None, NotInserted, Missing };
    struct Case {
        const char* name;
        QList<TokenDesc> before;  // an earlier list, whose second tile (when there is one) was chosen
        QList<TokenDesc> tokens;
        std::optional<QString> preselected;
        bool pkcs11Missing;
        int checked;  // token tile index, -1 "Login and password"
        Status status;
        // A rebuild that ends on "Login and password" announces it twice. One that ends on a token
        // announces a token once, or twice when a preselected id replaces an earlier choice that
        // is still listed.
        int passwordEmissions;
        int tokenEmissions;
        std::optional<QString> selectedId;
    };
    const TokenDesc a = token(0, "A"), b = token(4, "B"), c = token(6, "C");
    // The checked index refers to the new list: B was the second of {a, b} and is again at 1 in
    // {c, b, a}, while a preselected A ends up at 2.
    const Case cases[] = {
        {"empty list", {}, {}, std::nullopt, false, -1, NotInserted, 2, 0, std::nullopt},
        {"tokens, nothing chosen", {}, {a, b}, std::nullopt, false, -1, None, 2, 0, std::nullopt},
        {"missing modules with tokens", {}, {a, b}, std::nullopt, true, -1, Missing, 2, 0, std::nullopt},
        {"missing modules, no tokens", {}, {}, std::nullopt, true, -1, Missing, 2, 0, std::nullopt},
        {"preselected", {}, {a, b, c}, QString("B"), false, 1, None, 0, 1, QString("B")},
        {"preselected id not listed", {}, {a, b}, QString("X"), false, -1, None, 2, 0, std::nullopt},
        {"chosen before stays chosen", {a, b}, {c, b, a}, std::nullopt, false, 1, None, 0, 1, QString("B")},
        {"preselection beats the earlier choice", {a, b}, {c, b, a}, QString("A"), false, 2, None, 0, 2, QString("A")},
        {"chosen token gone", {a, b}, {a, c}, std::nullopt, false, -1, None, 2, 0, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LoginVariants variants;
        // Only a list of at least two has a second tile to click; with an empty one the column
        // goes straight to the list under test.
        if (test.before.size() > 1) {
            variants.setTokens(test.before, std::nullopt, false);
            TestSupport::requireAt(tilesOf(variants).tokens, 1, "the second token tile")->click();
        }
        // The spies start after the earlier choice was made, so the counts belong to the next
        // setTokens call alone.
        QSignalSpy password(&variants, &LoginVariants::loginAndPasswordVariantSelected);
        QSignalSpy tokenSpy(&variants, &LoginVariants::tokenVariantSelected);

        variants.setTokens(test.tokens, test.preselected, test.pkcs11Missing);

        const Tiles tiles = tilesOf(variants);
        ASSERT_NE(tiles.password, nullptr);
        ASSERT_EQ(tiles.tokens.size(), test.tokens.size());
        EXPECT_EQ(tiles.checked(), test.checked);
        switch (test.status) {
        case None:
            EXPECT_EQ(tiles.statusTile, nullptr);
            break;
        case NotInserted:
            ASSERT_NE(qobject_cast<Primitives::TokenNotInserted*>(tiles.statusTile), nullptr);
            EXPECT_TRUE(labelTexts(tiles.statusTile).contains("No connected devices\nfound"));
            break;
        // Missing modules come first: this tile shows with and without tokens, and for an empty
        // list it replaces the one about no devices.
        case Missing:
            ASSERT_NE(qobject_cast<Primitives::Pkcs11NotFound*>(tiles.statusTile), nullptr);
            EXPECT_TRUE(labelTexts(tiles.statusTile)
                            .contains("PKCS#11 libraries\nare missing.\nConnected devices\nwill not be visible."));
            break;
        }
        EXPECT_EQ(password.count(), test.passwordEmissions);
        EXPECT_EQ(tokenSpy.count(), test.tokenEmissions);
        const std::optional<TokenDesc> selected = variants.selectedToken();
        EXPECT_EQ(selected.has_value(), test.selectedId.has_value());
        // Both sides are checked so that a mismatch, already reported above, does not lead to
        // reading an empty optional.
        if (selected && test.selectedId) {
            EXPECT_EQ(selected->id, *test.selectedId);
        }
    }
}

TEST_F(LoginVariantsTest, SelectionTakesTheFlagsOfTheNewList)
{
    LoginVariants variants;
    variants.setTokens({token(0, "A")}, std::nullopt, false);
    TestSupport::requireAt(tilesOf(variants).tokens, 0, "the token tile")->click();
    ASSERT_TRUE(variants.selectedToken());
    EXPECT_FALSE(variants.selectedToken()->userPinBlocked);

    QSignalSpy tokenSpy(&variants, &LoginVariants::tokenVariantSelected);
    // The id is the same but the user PIN is now blocked and an account has appeared, so a
    // description kept from the old list would be out of date.
    variants.setTokens({token(0, "A", true, true, false, {{"alice", 3}})}, std::nullopt, false);
    // The signal has to come even though the same token stays chosen, because its listeners need
    // the new flags as well.
    ASSERT_EQ(tokenSpy.count(), 1);
    EXPECT_TRUE(tokenSpy[0][0].value<TokenDesc>().userPinBlocked);
    ASSERT_TRUE(variants.selectedToken());
    EXPECT_TRUE(variants.selectedToken()->userPinBlocked);
    EXPECT_EQ(variants.selectedToken()->accounts.value("alice"), 3);

    // Choosing "Login and password" empties the selection; unchecking a token tile emits nothing.
    tilesOf(variants).password->click();
    EXPECT_FALSE(variants.selectedToken());
    EXPECT_EQ(tokenSpy.count(), 1);
}

TEST_F(LoginVariantsTest, OnlyTileCannotBeUnchecked)
{
    // The two values give different status tiles, and neither of these is something the user could
    // choose instead.
    for (bool pkcs11Missing : {false, true}) {
        LoginVariants variants;
        variants.setTokens({}, std::nullopt, pkcs11Missing);
        const Tiles tiles = tilesOf(variants);
        ASSERT_TRUE(tiles.password->isChecked());
        // A click would normally uncheck a checked tile, but here that would leave the column with
        // no choice at all.
        tiles.password->click();
        EXPECT_TRUE(tiles.password->isChecked());
    }
}

TEST_F(LoginVariantsTest, OldTilesAreReleased)
{
    LoginVariants variants;
    // A QPointer becomes null when its widget is deleted, so it can show the moment of release
    // where a plain pointer would dangle.
    QPointer<QWidget> old = TestSupport::requireChild<Primitives::ScrollArea>(&variants)->widget();
    variants.setTokens({token(0, "A")}, std::nullopt, false);
    ASSERT_TRUE(old);
    // The old content still exists at this point and must be hidden, or it could be seen along
    // with the new one.
    EXPECT_TRUE(old->isHidden());
    // Deferred deletes wait for the event loop, which this test does not run, so they are sent by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);
}

TEST_F(LoginVariantsTest, ModelTable)
{
    struct Case {
        int model;
        QString name;
        QString icon;
    };
    // Model 7 is a known entry that is named "Unknown" and has no icon, whereas 8 and -1 lie
    // outside the table and give empty strings for both.
    const Case cases[] = {
        {0, "Kestova Vanta 2.0", ":images/token_icon_kv"},
        {1, "Kestova Vanta 3.0", ":images/token_icon_kv"},
        {2, "Kestova Zeno", ":images/token_icon_kv"},
        {3, "Kestova Sero", ":images/token_icon_kv"},
        {4, "JaCarta GOST", ":images/token_icon_jc"},
        {5, "JaCarta PKI", ":images/token_icon_jc"},
        {6, "YubiKey", ":images/token_icon_yk"},
        {7, "Unknown", ""},
        {8, "", ""},
        {-1, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.model);
        EXPECT_EQ(Primitives::tokenModelName(test.model), test.name);
        EXPECT_EQ(Primitives::tokenModelIcon(test.model), test.icon);
    }
}

TEST_F(LoginVariantsTest, TokenTileTexts)
{
    struct Case {
        int model;
        QString id;
        QStringList texts;
    };
    // For models 4 and 5 the id is broken after its hyphen, and a double hyphen shrinks to one:
    // "a--b" becomes "a-" above "b". Model 0 keeps the same kind of id on one line. A model
    // outside the table still has its name label, only an empty one.
    const Case cases[] = {
        {4, "0123456789-GOST", {"JaCarta GOST", "0123456789-\nGOST"}},
        {5, "a--b", {"JaCarta PKI", "a-\nb"}},
        {4, "0123456789", {"JaCarta GOST", "0123456789"}},
        {0, "0123456789-GOST", {"Kestova Vanta 2.0", "0123456789-GOST"}},
        {7, "X1", {"Unknown", "X1"}},
        {9, "X2", {"", "X2"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.id.toStdString());
        TokenButton tile(test.model, test.id, true, false, nullptr);
        EXPECT_EQ(labelTexts(&tile), test.texts);
    }
}

TEST_F(LoginVariantsTest, StatusBadges)
{
    struct Case {
        bool hasAccounts;
        bool userPinBlocked;
        QList<QPoint> badges;  // no-account badge first, then the blocked one
    };
    // The first badge sits at (12, 12) and a second one 24 lower, which is the height of a badge.
    // A blocked badge on its own moves up into the first place and leaves no gap.
    const Case cases[] = {
        {true, false, {}},
        {false, false, {{12, 12}}},
        {true, true, {{12, 12}}},
        {false, true, {{12, 12}, {12, 36}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.hasAccounts << test.userPinBlocked);
        TokenButton tile(0, "A", test.hasAccounts, test.userPinBlocked, nullptr);
        QList<QPoint> badges;
        // Only images of 24 by 24 count, so an SVG of another size in the tile is not taken for a
        // badge.
        for (const QSvgWidget* svg : tile.findChildren<QSvgWidget*>())
            if (svg->size() == QSize(24, 24))
                badges.append(svg->pos());
        EXPECT_EQ(badges, test.badges);
    }
}

TEST_F(LoginVariantsTest, PasswordTileLooksCheckedWhenChecked)
{
    LoginAndPasswordButton tile(nullptr);
    const GuiParams::Colors colors = GuiParams::instance().colors();
    auto* caption = TestSupport::requireChild<QLabel>(&tile);
    const QImage unchecked = tile.grab().toImage();
    // One pixel near the top edge stands for the background: it must not be white before the tile
    // is checked and must be white after.
    EXPECT_NE(QColor(unchecked.pixel(84, 2)).rgb(), colors.white.rgb());
    tile.setChecked(true);
    const QImage checked = tile.grab().toImage();
    EXPECT_EQ(QColor(checked.pixel(84, 2)).rgb(), colors.white.rgb());
    // The caption lies inside a button, so ButtonText is the role that decides its colour.
    EXPECT_EQ(caption->palette().color(QPalette::ButtonText).rgb(), colors.teal.rgb());
}

}  // namespace
