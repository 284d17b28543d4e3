#include "DialogPinEdit.h"

#include "DialogPinWatchButton.h"
#include "GuiParams.h"
#include "SecureText.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <map>

namespace Primitives {

namespace {

// Undo records the field's storage is made ready for: up to this many edits never make the line
// edit move its records, leaving a copy of them behind in freed memory.
constexpr int kReservedUndoRecords = 256;

// Border colours of the style states, shared by every secret field; a state without an entry
// gets an invalid colour.
std::map<quint8, QColor>& borderColors()
{
    static std::map<quint8, QColor> colors = [] {
        const GuiParams::Colors style = GuiParams::instance().colors();
        return std::map<quint8, QColor>{{DialogPinEdit::Normal, style.white},
                                        {DialogPinEdit::Error, style.red},
                                        {DialogPinEdit::Revealed, style.teal}};
    }();
    return colors;
}

QString pixels(int constant) { return QString::number(GuiParams::scaled(constant)); }

bool isMiddleButtonEvent(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent&>(event).button() == Qt::MiddleButton;
    default:
        return false;
    }
}

// Keys that make or grow a selection; with the secret shown, a selection would reach the X
// PRIMARY selection.
bool selectsText(const QKeyEvent& key)
{
    for (const auto sequence :
         {QKeySequence::SelectAll, QKeySequence::SelectNextChar, QKeySequence::SelectPreviousChar,
          QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::SelectStartOfLine,
          QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
          QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument, QKeySequence::SelectNextLine,
          QKeySequence::SelectPreviousLine})
        if (key.matches(sequence))
            return true;
    return false;
}

// Every binding of Qt's line edit that copies to the clipboard or pastes from it: besides copy,
// cut and paste, the two emacs-style deletions of the X11 key scheme (Ctrl+K, Ctrl+U) select,
// copy and delete. Qt refuses those copies only while the field is masked.
bool movesTextToOrFromClipboard(const QKeyEvent& key)
{
    for (const auto sequence : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
                                QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (key.matches(sequence))
            return true;
    return false;
}

}  // namespace

DialogPinEdit::DialogPinEdit(const QString& prompt, QWidget* parent)
    : CustomLineEdit(prompt, GuiParams::scaled(10), parent), revealButton_(new DialogPinWatchButton(this))
{
    setEchoMode(QLineEdit::Password);
    setAcceptDrops(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(revealButton_, &QAbstractButton::clicked, this, &DialogPinEdit::onEyeClicked);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(GuiParams::scaled(44));
    onTextChanged();
    installEventFilter(this);
    connect(this, &QLineEdit::textChanged, this, &DialogPinEdit::onTextChanged);
    connect(this, &QLineEdit::textChanged, this, &DialogPinEdit::countUndoRecords);
    overwriteUndoRecords(kReservedUndoRecords);
    placeRevealButton();
}

bool DialogPinEdit::isRevealed() const { return revealButton_->isChecked(); }

void DialogPinEdit::onTextChanged()
{
    if (text().isEmpty() && isRevealed())
        hideSecret();
    applyStyle(Normal);
    updateFont();
}

void DialogPinEdit::onEyeClicked()
{
    if (isRevealed()) {
        deselect();  // a selection made while masked must not reach PRIMARY once shown
        setEchoMode(QLineEdit::Normal);
        applyStyle(Revealed);
    } else {
        setEchoMode(QLineEdit::Password);
        applyStyle(boxShowsError_ ? Error : Normal);
    }
    updateFont();
    setInputMethodHints(inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    update();
}

void DialogPinEdit::hideSecret()
{
    revealButton_->setChecked(false);
    revealButton_->onClicked();
    setEchoMode(QLineEdit::Password);
}

void DialogPinEdit::clear()
{
    // The text and, while shown, its displayed copy: each wiped once the field lets it go.
    QString typed = text();
    QString shown = displayText();
    // Setting the text, unlike QLineEdit::clear, also drops the undo history with the secret.
    setText(QString());
    overwriteUndoRecords(std::max(undoRecordsBound_, kReservedUndoRecords));
    releaseSecretText(typed);
    releaseSecretText(shown);
    hideSecret();
}

// Qt's line edit writes an undo record, holding the character, for each character typed or
// removed (and at most one more per edit), and keeps the records' storage when it drops its
// history. Each edit from a text of n characters to one of m writes at most 2 (n + m + 1).
void DialogPinEdit::countUndoRecords()
{
    const int length = text().size();
    undoRecordsBound_ = std::min(maxLength(), undoRecordsBound_ + 2 * (lengthAtLastChange_ + length + 1));
    lengthAtLastChange_ = length;
}

// Inserting a filler of that many characters writes one record per character over the
// storage from its start; dropping the history again leaves only filler there. Nobody sees
// the filler: the field is empty before and after, and its signals are held meanwhile.
void DialogPinEdit::overwriteUndoRecords(int records)
{
    const QSignalBlocker quiet(this);
    setText(QString());
    insert(QString(records, QLatin1Char('0')));
    setText(QString());
    undoRecordsBound_ = 0;
    lengthAtLastChange_ = 0;
}

void DialogPinEdit::updateFont()
{
    QFont font(GuiParams::instance().fontFamily());
    font.setPixelSize(GuiParams::scaled(16));
    font.setWeight(50);
    font.setLetterSpacing(QFont::PercentageSpacing, 100);
    if (echoMode() == QLineEdit::Password && !text().isEmpty())
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2.56 * GuiParams::scale());
    setFont(font);
}

void DialogPinEdit::updateStyle(quint8 state)
{
    if (state == Normal || state == Error)
        boxShowsError_ = state == Error;
    applyStyle(state);
}

void DialogPinEdit::applyStyle(quint8 state)
{
    const QColor border = borderColors()[state];
    const int borderWidth = state == Error || state == Revealed ? 2 : 1;
    setStyleSheet("QLineEdit {border: " + pixels(borderWidth) + "px solid " + border.name(QColor::HexRgb) +
                  ";padding-left:" + pixels(10) + "px;padding-right: " +
                  QString::number(revealButton_->sizeHint().width() + GuiParams::scaled(10)) +
                  "px;border-radius: " + pixels(8) + "px;background : " +
                  GuiParams::instance().colors().whiteTranslucent.name(QColor::HexArgb) + ";}");
}

QSize DialogPinEdit::minimumSizeHint() const { return sizeHint(); }

void DialogPinEdit::resizeEvent(QResizeEvent* event)
{
    CustomLineEdit::resizeEvent(event);
    placeRevealButton();
}

void DialogPinEdit::placeRevealButton()
{
    revealButton_->adjustSize();
    revealButton_->move(width() - revealButton_->width() - 10, (height() - revealButton_->height()) / 2);
}

bool DialogPinEdit::refusesKey(const QKeyEvent& key) const
{
    if (movesTextToOrFromClipboard(key))
        return true;
    if (key.key() == Qt::Key_Z && (QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
        return true;
    return isRevealed() && selectsText(key);
}

bool DialogPinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (refusesKey(static_cast<const QKeyEvent&>(*event)))
                return true;
            break;
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::MouseButtonRelease:
            // A left release copies the selection to PRIMARY; shown, the secret has none.
            if (isRevealed())
                deselect();
            break;
        default:
            break;
        }
        if (isMiddleButtonEvent(*event))
            return true;
    }
    return CustomLineEdit::eventFilter(watched, event);
}

}  // namespace Primitives
