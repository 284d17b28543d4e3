/*
 * Drives the login forms with key presses and account choices and checks what they show and emit.
 * The forms come from the LoginHolder factories, and the helpers find the inner fields by
 * searching the children. A login that cannot go ahead shows a LoginDisabledInfo in place of the
 * secret field, at once for a blocked token or later when an expired account is chosen. Other
 * cases cover when Return asks for a login, how errors and PINs are cleared, and how long errors
 * and user names are fitted to the width.
 */
#include "LoginDisabledInfo.h"
#include "LoginHolder.h"
#include "LoginTokenInfo.h"
#include "PanelsTestSupport.h"
#include "PromptedDialogLineEdit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>

#include <memory>

namespace {

using namespace PanelsTest;
using Primitives::LoginDisabledInfo;
using Primitives::LoginHolder;
using Primitives::PasswordBox;

const QString kExpired = "Current user certificate has expired";

// The reasons a panel lists, its heading left out.
QStringList reasonsOf(const LoginDisabledInfo* info)
{
    QStringList reasons;
    // Children are found in the order they were added, so the result can be compared with the
    // expected reasons position by position.
    for (const QLabel* label : info->findChildren<QLabel*>())
        reasons << label->text();
    // Only a leading heading is dropped; a panel without one still reports all its labels.
    if (!reasons.isEmpty() && reasons.first() == "Unavailable to login in system:")
        reasons.removeFirst();
    return reasons;
}

PasswordBox* boxOf(const LoginHolder* holder)
{
    // Gives null for a form that only lists reasons, and callers use this to tell the two kinds of
    // form apart.
    return holder->findChild<PasswordBox*>();
}

void typeLogin(LoginHolder* holder, const QString& login)
{
    // The login is either chosen from a list or typed, depending on the form, so the combo box is
    // looked for first and the line edit is required only when there is none.
    auto* field = TestSupport::requireChild<Primitives::PromptedDialogLineEdit>(holder);
    if (auto* combo = field->findChild<QComboBox*>())
        combo->setCurrentIndex(combo->findText(login));
    else
        TestSupport::requireChild<QLineEdit>(field)->setText(login);
}

bool hasErrorBorder(const PasswordBox* box)
{
    // The border is recognised by its exact text in the style sheet, so a change of its width,
    // style or colour has to be repeated here.
    return field(box)->styleSheet().contains("border: 2px solid #dd2233");
}

void chooseAccount(LoginHolder* holder, const QString& login)
{
    auto* combo = TestSupport::requireChild<QComboBox>(holder);
    // For a login that is not listed findText gives -1, and setting that index leaves nothing
    // chosen.
    combo->setCurrentIndex(combo->findText(login));
}

using LoginFormsTest = WidgetTest;

TEST_F(LoginFormsTest, ReasonsWhyATokenCannotLogIn)
{
    struct Case {
        const char* name;
        Primitives::TokenDesc token;
        std::optional<QString> user;
        QStringList reasons;
    };
    // The number beside a login decides whether its certificate has expired: alice at -1 counts as
    // expired, while bob at 0 does not.
    const QHash<QString, int> accounts{{"alice", -1}, {"bob", 0}};
    // The three flags given to token() say, in this order, that the token has accounts, that its
    // user PIN is blocked and that its admin PIN is blocked. A blocked admin PIN is reported only
    // together with a blocked user PIN, and the expiry reason needs a user whose own entry is
    // negative: carol has no entry, so alice's expired one does not count against her.
    const Case cases[] = {
        {"usable", token(0, "A", true, false, false, accounts), QString("bob"), {}},
        {"everything wrong on model 4",
         token(4, "A", false, true, true),
         std::nullopt,
         {"User PIN-code is blocked", "Admin PIN-code is blocked", "Unblocking is not available on JaCarta GOST",
          "No accounts present"}},
        {"everything wrong on model 5",
         token(5, "A", false, true, true),
         std::nullopt,
         {"User PIN-code is blocked", "Admin PIN-code is blocked", "No accounts present"}},
        {"admin PIN blocked alone says nothing", token(0, "A", true, false, true), std::nullopt, {}},
        {"blocked on an unknown model", token(7, "A", true, true), std::nullopt,
         {"User PIN-code is blocked", "Unblocking is not available on Unknown"}},
        {"blocked on a model out of range", token(-2, "A", true, true), std::nullopt,
         {"User PIN-code is blocked", "Unblocking is not available on "}},
        {"blocked on YubiKey", token(6, "A", true, true), std::nullopt,
         {"User PIN-code is blocked", "Unblocking is not available on YubiKey"}},
        {"expired certificate of the user", token(0, "A", true, false, false, accounts), QString("alice"), {kExpired}},
        {"expired certificate of another user", token(0, "A", true, false, false, accounts), QString("carol"), {}},
        {"expired certificate without a user", token(0, "A", true, false, false, accounts), std::nullopt, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<LoginDisabledInfo> info(LoginHolder::createDisabledInfo(test.token, test.user));
        // Without a reason the factory returns null and not an empty panel, so callers can take
        // the pointer itself as the answer.
        if (test.reasons.isEmpty()) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(reasonsOf(info.get()), test.reasons);
        // 12 + 20 + 12 and 8 + 20 per one-line reason.
        EXPECT_EQ(info->height(), 44 + 28 * test.reasons.size());
    }
}

TEST_F(LoginFormsTest, ReasonLinesSetTheirHeight)
{
    LoginDisabledInfo info({"one", "two\nlines", "three\nlines\nhere"});
    // Each reason adds 8 and then 20 for every line of its text, so these three add 28, 48 and 68,
    // and the panel is 188 high.
    EXPECT_EQ(info.height(), 44 + (8 + 20) + (8 + 40) + (8 + 60));
}

// Return asks for a login only when everything the form needs is filled in. The lock screen forms
// already know their user, so there the secret alone is enough.
TEST_F(LoginFormsTest, ReturnKey)
{
    enum Form { LoginAndPassword, LoginAndPin, Pin, Password, DeviceRequired, BlockedToken };
    struct Case {
        const char* name;
        Form form;
        QString login;
        QString secret;
        int requests;
    };
    const Case cases[] = {
        {"both filled", LoginAndPassword, "alice", "secret", 1},
        {"login empty", LoginAndPassword, "", "secret", 0},
        {"secret empty", LoginAndPassword, "alice", "", 0},
        {"account chosen and PIN", LoginAndPin, "bob", "1234", 1},
        {"no account chosen", LoginAndPin, "", "1234", 0},
        {"lock screen PIN", Pin, "", "1234", 1},
        {"lock screen PIN empty", Pin, "", "", 0},
        {"lock screen password", Password, "", "pw", 1},
        {"device required", DeviceRequired, "", "", 0},
        {"blocked token", BlockedToken, "", "", 0},
    };
    // bob's number is not negative, so choosing him leaves the PIN field in place.
    const Primitives::TokenDesc usable = token(0, "A", true, false, false, {{"bob", 12}});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<LoginHolder> holder;
        switch (test.form) {
        case LoginAndPassword:
            holder.reset(LoginHolder::createLoginAndPasswordForm({}, nullptr));
            break;
        case LoginAndPin:
            holder.reset(LoginHolder::createLoginAndPinForm(usable, {"alice", "bob"}, nullptr));
            break;
        case Pin:
            holder.reset(LoginHolder::createPinForm(usable, "bob", nullptr));
            break;
        case Password:
            holder.reset(LoginHolder::createPasswordForm("bob", false, nullptr));
            break;
        case DeviceRequired:
            holder.reset(LoginHolder::createPasswordForm("bob", true, nullptr));
            break;
        case BlockedToken:
            holder.reset(LoginHolder::createPinForm(token(0, "A", true, true), "bob", nullptr));
            break;
        }
        // An empty login leaves the field untouched, which for the combo box means that no account
        // has been chosen.
        if (!test.login.isEmpty())
            typeLogin(holder.get(), test.login);
        // The secret is typed after the login because choosing an account can empty the PIN field,
        // as HiddenPinDoesNotSurvive shows.
        if (PasswordBox* box = boxOf(holder.get()))
            type(box, test.secret);
        // The spy is attached after the typing, so it counts only what the two key presses below
        // emit.
        QSignalSpy requests(holder.get(), &LoginHolder::loginRequested);
        // A form that only lists reasons has no field to take the key, so the holder itself gets
        // it and must stay silent.
        QWidget* target = boxOf(holder.get()) ? static_cast<QWidget*>(field(boxOf(holder.get()))) : holder.get();
        QTest::keyClick(target, Qt::Key_Return);
        // An ordinary letter must add nothing: a form that answered to any key would count 2 where
        // 1 is expected.
        QTest::keyClick(target, Qt::Key_A);
        EXPECT_EQ(requests.count(), test.requests);
    }
}

TEST_F(LoginFormsTest, LockScreenFormsShowTheFixedUser)
{
    std::unique_ptr<LoginHolder> password(LoginHolder::createPasswordForm("bob@corp", false, nullptr));
    EXPECT_EQ(password->login(), "bob@corp");
    const auto* info = TestSupport::requireChild<Primitives::LoginTokenInfo>(password.get());
    EXPECT_EQ(info->userName(), "bob@corp");

    // With the device required, the same factory builds a form that shows a reason and has no
    // password field.
    std::unique_ptr<LoginHolder> device(LoginHolder::createPasswordForm("bob", true, nullptr));
    EXPECT_EQ(boxOf(device.get()), nullptr);
    const auto* reasons = device->findChild<LoginDisabledInfo*>();
    ASSERT_NE(reasons, nullptr);
    EXPECT_EQ(reasonsOf(reasons), QStringList{"The required device is not connected"});
    EXPECT_EQ(device->secret(), "");
    // There is no secret field for these two calls to act on, and they must cope with that; the
    // test passes by getting beyond them.
    device->setSecretError("x");
    device->clearSecret();

    std::unique_ptr<LoginHolder> pin(LoginHolder::createPinForm(token(4, "77-GOST"), "bob", nullptr));
    // The texts are gathered from the whole form, so the checks do not depend on which row a label
    // sits in. Model 4 has to appear by its name.
    QStringList texts;
    for (const QLabel* label : pin->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("JaCarta GOST"));
    EXPECT_TRUE(texts.contains("77-GOST"));
    EXPECT_TRUE(texts.contains("User is logged in"));
}

TEST_F(LoginFormsTest, BlockedTokenOnTheGreeterShowsOnlyTheReasons)
{
    // alice is offered as an account, but the blocked PIN outweighs that: the form has neither a
    // login nor a secret field, and login() answers with an empty string.
    std::unique_ptr<LoginHolder> holder(
        LoginHolder::createLoginAndPinForm(token(0, "A", false, true), {"alice"}, nullptr));
    EXPECT_EQ(holder->findChild<Primitives::PromptedDialogLineEdit*>(), nullptr);
    EXPECT_EQ(boxOf(holder.get()), nullptr);
    ASSERT_NE(holder->findChild<LoginDisabledInfo*>(), nullptr);
    EXPECT_EQ(reasonsOf(holder->findChild<LoginDisabledInfo*>()),
              (QStringList{"User PIN-code is blocked", "No accounts present"}));
    EXPECT_EQ(holder->login(), "");
}

TEST_F(LoginFormsTest, ChoosingAnExpiredAccountHidesThePinField)
{
    std::unique_ptr<LoginHolder> holder(LoginHolder::createLoginAndPinForm(
        token(0, "A", true, false, false, {{"alice", -1}, {"bob", 4}}), {"alice", "bob"}, nullptr));
    QSignalSpy users(holder.get(), &LoginHolder::userSelected);

    // alice's entry is -1 and counts as expired, while bob's 4 does not, so moving between them
    // switches the page back and forth.
    chooseAccount(holder.get(), "alice");
    EXPECT_EQ(currentPage(holder.get()), LoginHolder::kDisabledPage);
    const auto* expired = holder->findChild<LoginDisabledInfo*>();
    ASSERT_NE(expired, nullptr);
    EXPECT_EQ(reasonsOf(expired), QStringList{kExpired});

    chooseAccount(holder.get(), "bob");
    EXPECT_EQ(currentPage(holder.get()), LoginHolder::kSecretPage);

    chooseAccount(holder.get(), "alice");
    EXPECT_EQ(currentPage(holder.get()), LoginHolder::kDisabledPage);
    // The second visit to alice has to find the same panel again; building a new one each time
    // would leave the old ones piling up in the holder.
    EXPECT_EQ(holder->findChildren<LoginDisabledInfo*>().size(), 1);
    EXPECT_EQ(holder->findChild<LoginDisabledInfo*>(), expired);

    // Choosing an expired account is announced as well, so the three choices give three signals.
    ASSERT_EQ(users.count(), 3);
    EXPECT_EQ(users[0][0].toString(), "alice");
    EXPECT_EQ(users[1][0].toString(), "bob");
}

// A PIN typed before the expired account was chosen must not stay in the hidden field.
TEST_F(LoginFormsTest, HiddenPinDoesNotSurvive)
{
    std::unique_ptr<LoginHolder> holder(LoginHolder::createLoginAndPinForm(
        token(0, "A", true, false, false, {{"alice", -1}, {"bob", 4}}), {"alice", "bob"}, nullptr));
    chooseAccount(holder.get(), "bob");
    PasswordBox* box = boxOf(holder.get());
    type(box, "1234");
    EXPECT_EQ(holder->secret(), "1234");

    chooseAccount(holder.get(), "alice");
    // The field is read directly too, because an empty secret() alone could just mean that the
    // other page is showing.
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(holder->secret(), "");

    // clearSecret reaches the field also while the other page shows.
    type(box, "5678");
    holder->clearSecret();
    EXPECT_EQ(box->text(), "");

    // Going back to bob shows the field again, so a PIN left over from either step would come to
    // light here.
    chooseAccount(holder.get(), "bob");
    EXPECT_EQ(holder->secret(), "");
}

TEST_F(LoginFormsTest, ErrorsReachTheFieldsOfTheForm)
{
    std::unique_ptr<LoginHolder> holder(LoginHolder::createLoginAndPasswordForm({"alice"}, nullptr));
    PasswordBox* box = boxOf(holder.get());
    holder->setSecretError("Enter password");
    EXPECT_EQ(errorText(box), "Enter password");
    EXPECT_TRUE(hasErrorBorder(box));
    // Clearing has to undo both signs of an error, the text and the border.
    holder->clearErrors();
    EXPECT_EQ(errorText(box), "");
    EXPECT_FALSE(hasErrorBorder(box));
}

TEST_F(LoginFormsTest, LongErrorWrapsToTheFieldWidth)
{
    PasswordBox box("PIN-code");
    // The message is wrapped to the width of the field, so the box gets its size and is shown
    // before the error is set.
    box.resize(300, 100);
    box.show();
    const QString message = "The token refused this PIN because it is far too short for its policy";
    box.setError(message);
    // Wrapping puts line breaks into the text itself, so the number of lines is the number of
    // breaks plus one.
    const int narrowLines = errorText(&box).count('\n') + 1;
    EXPECT_GT(narrowLines, 1);
    // A break takes the place of a space, so turning the breaks back into spaces must give the
    // message again; a word split or lost on the way would fail here.
    EXPECT_EQ(QString(errorText(&box)).replace('\n', ' '), message);

    box.resize(900, 100);
    // Handles whatever the resize left in the event queue before the text is read again.
    QCoreApplication::processEvents();
    // Three times the width must need fewer lines. The exact number is not checked because it
    // depends on the font.
    EXPECT_LT(errorText(&box).count('\n') + 1, narrowLines);

    // An empty message marks the field but leaves the label as it was.
    PasswordBox quiet("PIN-code");
    quiet.setError("");
    EXPECT_TRUE(hasErrorBorder(&quiet));
    EXPECT_EQ(errorText(&quiet), "");
}

}  // namespace

// A domain account's name is cut before it reaches the grey text beside it, in either language
// (the Russian text is wider), and stays whole in the tooltip; a short name is left as it is.
TEST_F(LoginFormsTest, LongUserNamesAreCutBeforeTheTextBesideThem)
{
    const QString longName = "administrator.of.the.branch@moscow.region.example.org";
    const struct {
        QString user;
        QString beside;
        bool cut;
    } cases[] = {
        {longName, "User is logged in", true},
        {longName, QString::fromUtf8("Пользователь в системе"), true},
        {"bob@corp", QString::fromUtf8("Пользователь в системе"), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.beside.toStdString());
        Primitives::LoginTokenInfo info;
        // The fixed width limits the room the two texts share; if the widget could grow to fit the
        // long name, nothing would have to be cut.
        info.setFixedWidth(GuiParams::scaled(362));
        info.setUser(test.user);
        // The user row is the second of the two rows.
        auto* row = static_cast<Primitives::LoginTokenInfo::Item*>(info.layout()->itemAt(1)->widget());
        // Replaces the text beside the name, so the wider Russian one is tested whatever language
        // the application runs in.
        row->setTexts(test.user, test.beside);
        info.show();
        QApplication::processEvents();

        // Cutting changes only what is shown: userName() must still give the whole name.
        EXPECT_EQ(info.userName(), test.user);
        // A label can be wider than its text, so the end of the name is worked out from the font
        // and not from the label's width.
        const int shownWidth = row->left->fontMetrics().horizontalAdvance(row->left->text());
        EXPECT_LE(row->left->x() + shownWidth, row->right->x());
        EXPECT_LE(row->right->fontMetrics().horizontalAdvance(test.beside), row->right->width());
        EXPECT_EQ(row->left->text() != test.user, test.cut);
        // 0x2026 is the single ellipsis character, not three dots, and it must appear only on a
        // name that was cut.
        EXPECT_EQ(row->left->text().endsWith(QChar(0x2026)), test.cut);
        EXPECT_EQ(seenToolTip(row->left), test.cut ? test.user : QString());
    }
}
