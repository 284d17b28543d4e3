#pragma once

#include <QTimer>
#include <QWidget>

class QVBoxLayout;

namespace Primitives {

class LoaderWidget;
class NavigationButton;

// A whole page that reports progress: the brand logo above the page's loader with its message.
class StatusWidget : public QWidget {
    Q_OBJECT

public:
    LoaderWidget* loader() const { return loader_; }

protected:
    StatusWidget(int loaderState, const QString& text, QWidget* parent);

    QVBoxLayout* layout_;
    LoaderWidget* loader_;
};

// The waiting page: spinning arcs and a 60-second time-out its owner runs while it shows.
class LoadingStatusWidget : public StatusWidget {
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 60000;

    explicit LoadingStatusWidget(const QString& text, QWidget* parent = nullptr);

    // A start while running begins a new 60 seconds.
    void startTimeout();
    void stopTimeout();
    const QTimer& timer() const { return timer_; }

signals:
    void timeout();

private:
    QTimer timer_;
};

// The success page with its "OK" button.
class SuccessStatusWidget : public StatusWidget {
    Q_OBJECT

public:
    explicit SuccessStatusWidget(const QString& text, QWidget* parent = nullptr);
    NavigationButton* navigationButton() const { return button_; }

private:
    NavigationButton* button_;
};

// The failure page with its "Try again" button.
class FailStatusWidget : public StatusWidget {
    Q_OBJECT

public:
    explicit FailStatusWidget(const QString& text, QWidget* parent = nullptr);
    NavigationButton* navigationButton() const { return button_; }

private:
    NavigationButton* button_;
};

// The success page ended by any key; the owner waits for the key.
class ClickableSuccessStatusWidget : public StatusWidget {
    Q_OBJECT

public:
    explicit ClickableSuccessStatusWidget(const QString& text, QWidget* parent = nullptr);
};

// The failure page ended by any key; the owner waits for the key.
class ClickableFailStatusWidget : public StatusWidget {
    Q_OBJECT

public:
    explicit ClickableFailStatusWidget(const QString& text, QWidget* parent = nullptr);
};

}  // namespace Primitives
