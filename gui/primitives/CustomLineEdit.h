#pragma once

#include <QLineEdit>

namespace Primitives {

// A line edit that paints its own prompt while it is empty, also while it has focus.
class CustomLineEdit : public QLineEdit {
public:
    CustomLineEdit(const QString& prompt, int padding, QWidget* parent = nullptr);

    QString prompt() const { return prompt_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString prompt_;
    int padding_;
};

}  // namespace Primitives
