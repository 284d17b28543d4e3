#pragma once

#include <QWidget>

class QLabel;
class QSvgWidget;

namespace Primitives {

// One error or warning under a log-in form: an icon beside the message, wrapped to the
// panel's fixed text width.
class DialogIssueDesc : public QWidget {
public:
    explicit DialogIssueDesc(QWidget* parent = nullptr);

    void setError(const QString& text);
    void setWarning(const QString& text);
    void setText(const QString& text);
    QString text() const { return text_; }
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label_;
    QSvgWidget* icon_;
    QString text_;
};

}  // namespace Primitives
