#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QWidget;

namespace Primitives {

// Sets a tooltip that shows the text as it stands. Qt reads a tooltip as rich text whenever it
// looks like markup, and the texts given here come from outside (user, token and connection
// names): markup in them must neither draw images nor change the text.
void setPlainToolTip(QWidget* widget, const QString& text);

// Keeps a label's text on one line within the label's width: a text that does not fit is cut
// with an ellipsis at the right and shown whole, as plain text, in the label's tooltip. The
// label's text is then set only through this object, which is the label's child.
class ElidedLabel : public QObject {
public:
    static ElidedLabel* attach(QLabel* label);

    void setText(const QString& text);
    QString text() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ElidedLabel(QLabel* label);
    void elide();

    QLabel* label_;
    QString text_;
};

}  // namespace Primitives
