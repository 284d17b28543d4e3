/*
 * Builds one of two editors, a drop-down with its own line edit or a plain line edit, and puts a
 * hidden error label below it. lineEdit_ is set in both cases, while comboBox_ stays null for the
 * plain one, and the other methods choose their path by that. Border, background and arrow come
 * from one style sheet, which updateStyle() rebuilds whenever the error state changes. The open
 * list is moved and shaped by the local combo box class after Qt has shown it.
 */
#include "PromptedDialogLineEdit.h"

#include "CustomLineEdit.h"
#include "GuiParams.h"
#include "LabelBuilder.h"
#include "ScrollBar.h"

#include <QAbstractItemView>
#include <QBitmap>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Primitives {

namespace {

// A drop-down whose list hangs from the field's lower edge, overlapping it by half a radius.
class ComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The base class shows the list at a place of its own choosing, so the move and the mask have
    // to come after it.
    void showPopup() override
    {
        QComboBox::showPopup();
        if (QFrame* frame = popupFrame()) {
            frame->move(popupPosition());
            shapeLikeTheList(frame);
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // A repaint while the list is open also brings it back under a field that has moved;
        // comparing positions first avoids a move on every paint.
        QFrame* frame = popupFrame();
        if (frame && view()->isVisible() && frame->pos() != popupPosition())
            frame->move(popupPosition());
        QComboBox::paintEvent(event);
    }

private:
    // The list's bottom corners are rounded on a translucent window; without a compositor (the
    // greeter's X server has none) the uncovered corners would show black, so the window itself
    // takes the list's shape: square at the top, where it hangs from the field.
    static void shapeLikeTheList(QFrame* frame)
    {
        const qreal radius = GuiParams::scaledReal(8);
        QPainterPath shape;
        // The two shapes overlap, and winding fill keeps the overlap solid where the default
        // odd-even rule would cut it out. For a 200 by 100 frame, the plain 200 by 50 rectangle
        // fills in the top corners and leaves only the bottom ones rounded.
        shape.setFillRule(Qt::WindingFill);
        shape.addRoundedRect(QRectF(frame->rect()), radius, radius);
        shape.addRect(QRectF(0, 0, frame->width(), frame->height() / 2.0));
        QBitmap mask(frame->size());
        // Clearing sets every bit to color0, which is masked out; only what is painted in color1
        // stays visible.
        mask.clear();
        QPainter painter(&mask);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::color1);
        painter.drawPath(shape);
        painter.end();
        frame->setMask(mask);
    }

    // Finds the list's container among the child widgets; the result can be null, so callers test
    // it.
    QFrame* popupFrame() const { return findChild<QFrame*>(); }
    // At scale 1, a field 46 high puts the list's top at 45 - 4 = 41 below the field's own top.
    QPoint popupPosition() const { return mapToGlobal(QPoint(0, height() - 1)) - QPoint(0, GuiParams::scaled(8) / 2); }
};

// Draws the list's items as text with a left padding.
class PaddingLeftItemDelegate : public QStyledItemDelegate {
public:
    PaddingLeftItemDelegate(double padding, QObject* parent) : QStyledItemDelegate(parent), padding_(padding) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant display = index.data(Qt::DisplayRole);
        // Display data that cannot become text is left to the standard painting, without the
        // padding.
        if (!display.canConvert<QString>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->save();
        painter->setPen(option.palette.color(QPalette::Text));
        painter->setFont(option.font);
        const int x = option.rect.left() + GuiParams::scaled(int(padding_));
        // drawText() takes y as the baseline, so half the font size below the middle roughly
        // centres the text: a row 46 high with a 16 pixel font gives 23 + 8 = 31. The font's size
        // must be set in pixels for this.
        const int y = option.rect.top() + option.rect.height() / 2 + option.font.pixelSize() / 2;
        painter->drawText(QPoint(x, y), display.toString());
        painter->restore();
    }

private:
    double padding_;
};

QString pixels(int constant) { return QString::number(GuiParams::scaled(constant)); }

}  // namespace

PromptedDialogLineEdit::PromptedDialogLineEdit(const QString& prompt, const QStringList& items, bool selectOnly,
                                               QWidget* parent)
    : QWidget(parent), selectOnly_(selectOnly)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    QWidget* editor;
    // A choose-only field gets a drop-down even without items; an empty item list leads to the
    // plain line edit only when typing is allowed.
    if (!items.isEmpty() || selectOnly) {
        comboBox_ = new ComboBox;
        comboBox_->setMaxVisibleItems(3);
        comboBox_->addItems(items);
        // Connected after addItems(), which makes the first item current, so that automatic choice
        // does not reach itemChanged.
        connect(comboBox_, qOverload<int>(&QComboBox::currentIndexChanged), this, &PromptedDialogLineEdit::itemChanged);
        comboBox_->setEditable(true);
        lineEdit_ = new CustomLineEdit(prompt, 0);
        // The combo box takes ownership of the line edit, in place of the one setEditable()
        // created.
        comboBox_->setLineEdit(lineEdit_);
        lineEdit_->setReadOnly(selectOnly);
        // Typed names must not join the list when Return is pressed.
        comboBox_->setInsertPolicy(QComboBox::NoInsert);
        // Undoes the automatic choice of the first item, so the field starts empty and shows its
        // prompt.
        comboBox_->setCurrentIndex(-1);
        comboBox_->setItemDelegate(new PaddingLeftItemDelegate(12.0, comboBox_));
        comboBox_->view()->setVerticalScrollBar(new ScrollBar);
        comboBox_->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor = comboBox_;
    } else {
        lineEdit_ = new CustomLineEdit(prompt, GuiParams::scaled(12));
        editor = lineEdit_;
    }
    layout->addWidget(editor);
    editor->setFixedHeight(GuiParams::scaled(46));
    QFont font(GuiParams::instance().fontFamily());
    font.setPixelSize(GuiParams::scaled(16));
    font.setWeight(50);
    editor->setFont(font);

    errorLabel_ = LabelBuilder().setColor(colors.red).setPixelSize(GuiParams::scaled(14)).setWeight(50).build();
    errorLabel_->setContentsMargins(GuiParams::scaled(12), 0, 0, 0);
    layout->setSpacing(GuiParams::scaled(8));
    layout->addWidget(errorLabel_, 0, Qt::AlignLeft);
    errorLabel_->hide();
    // Needs comboBox_ and its items in place, since the look depends on whether the list is empty.
    updateStyle(false);
}

QString PromptedDialogLineEdit::text() const { return comboBox_ ? comboBox_->currentText() : lineEdit_->text(); }

void PromptedDialogLineEdit::focusField()
{
    QWidget* editor = comboBox_ ? static_cast<QWidget*>(comboBox_) : lineEdit_;
    editor->setFocus(Qt::OtherFocusReason);
}

void PromptedDialogLineEdit::setError(const QString& message)
{
    // An empty message gives the red border alone and leaves the label's visibility unchanged.
    if (!message.isEmpty())
        errorLabel_->show();
    errorLabel_->setText(message);
    updateStyle(true);
    errorShown_ = true;
}

void PromptedDialogLineEdit::clearError()
{
    errorLabel_->hide();
    updateStyle(false);
    errorShown_ = false;
}

void PromptedDialogLineEdit::updateStyle(bool error)
{
    const GuiParams::Colors colors = GuiParams::instance().colors();
    const bool emptyList = comboBox_ && comboBox_->count() == 0;
    if (comboBox_) {
        // The window of the view is the list's own top-level container, not the dialog; it is made
        // frameless and translucent so that the rounded corners from the style sheet can show.
        QWidget* popup = comboBox_->view()->window();
        popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        popup->setAttribute(Qt::WA_TranslucentBackground);
    }
    // A choose-only field with nothing to choose is filled with plain white, and an empty list
    // also greys the arrow.
    const QColor field = selectOnly_ && (!comboBox_ || emptyList) ? colors.white : colors.whiteTranslucent;
    const QString arrow = emptyList ? ":images/drop_down_arrow_grey" : ":images/drop_down_arrow";
    // The sheet is set on this widget and reaches the editor and its list by type. The field's
    // colour is written with its alpha, the list's without, so the list is opaque.
    setStyleSheet("QComboBox, QLineEdit { border: " + pixels(error ? 2 : 1) + "px solid " +
                  (error ? colors.red : colors.white).name(QColor::HexArgb) + "; border-radius: " + pixels(8) +
                  "px; padding-left:" + pixels(12) + "px; padding-right: " + pixels(10) + "px; background: " +
                  field.name(QColor::HexArgb) +
                  ";}QComboBox::drop-down { subcontrol-position: right; padding-right: " + pixels(10) +
                  "px; width: " + pixels(24) + "px; height: " + pixels(24) +
                  "px; border-width: 0px;}QComboBox::down-arrow { image: url(" + arrow +
                  ");}QComboBox::down-arrow:on { image: url(:images/drop_down_arrow_open);}QAbstractItemView { "
                  "border-bottom-left-radius:" +
                  pixels(8) + "px; border-bottom-right-radius:" + pixels(8) + "px; background: " +
                  colors.white.name(QColor::HexRgb) + ";}QAbstractItemView::item { height: " + pixels(46) + "px;}");
}

}  // namespace Primitives
