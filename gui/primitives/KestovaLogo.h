#pragma once

#include <QSvgWidget>

namespace Primitives {

// The token brand's word mark, always at its own size.
class KestovaLogo : public QSvgWidget {
    Q_OBJECT

public:
    explicit KestovaLogo(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    const QString path_ = ":/images/kestova-logo";
};

}  // namespace Primitives
