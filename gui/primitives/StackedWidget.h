#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QStackedWidget;

namespace Primitives {

// Whole pages of a screen or dialog, each under a numeric key. A key always names its own page:
// removing a page never makes another key show a different one.
class StackedWidget : public QWidget {
    Q_OBJECT

public:
    using Key = quint64;
    // The current key after clearPage: names no page.
    static constexpr Key kNoPage = ~Key(0);

    explicit StackedWidget(QWidget* parent = nullptr);

    // Replaces any page under the key. The first page added becomes current.
    void addPage(Key key, QWidget* page);
    // Shows the page of the key; a key without a page changes nothing.
    void setPage(Key key);
    // The page leaves the stack and is deleted later; a removed current page gives way to the
    // page of the smallest remaining key.
    void removePage(Key key);
    // Shows no page until the next page is added or set.
    void clearPage();

    std::optional<Key> currentKey() const { return currentKey_; }
    QWidget* page(Key key) const;
    // The page on screen, or null after clearPage and while the stack is empty.
    QWidget* shownPage() const;

    // Those of the page shown; an empty size while none shows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QStackedWidget* stack_;
    std::map<Key, QPointer<QWidget>> pages_;
    std::optional<Key> currentKey_;
};

}  // namespace Primitives
