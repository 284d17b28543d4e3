#pragma once

#include "AnimatedButton.h"

#include <QWidget>

class QVBoxLayout;

namespace Primitives {

class ScrollArea;

// The panel of the action bar's popups: a translucent rounded panel with an optional header
// row above a scrolling column of rows.
class TrayList : public QWidget {
    Q_OBJECT

public:
    explicit TrayList(QWidget* parent = nullptr);

    // Appends a row at the end of the scrolling column.
    void addItem(QWidget* item);
    // Deletes every row at once, nested layouts included.
    void clearItems();
    // Puts a widget above the scrolling rows.
    void insertHeader(QWidget* header);
    // Removes the header and deletes it later; only for a panel that has one.
    void removeHeader();

    ScrollArea* scrollArea() const { return scrollArea_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ScrollArea* scrollArea_;
    QVBoxLayout* layout_;
    QVBoxLayout* itemsLayout_;
};

// The base of the rows of a tray list; each list sets its rows' margins and layout.
class TrayListItem : public AnimatedButton {
    Q_OBJECT

public:
    explicit TrayListItem(QWidget* parent = nullptr);
};

}  // namespace Primitives
