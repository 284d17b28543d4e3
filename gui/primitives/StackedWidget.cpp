/*
 * Keeps pages in a QStackedWidget and finds them by numeric key through a map, remembering which
 * key is current. Showing no page is done by hiding the inner stack, so the page shown depends on
 * the stack's hidden flag as well as on its current widget. The size hints come from the page
 * shown, not from the largest page.
 */
#include "StackedWidget.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace Primitives {

StackedWidget::StackedWidget(QWidget* parent) : QWidget(parent), stack_(new QStackedWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
}

void StackedWidget::addPage(Key key, QWidget* page)
{
    removePage(key);
    stack_->addWidget(page);
    pages_[key] = page;
    if (stack_->isHidden()) {
        // after clearPage the next page added shows, as the first page of an empty stack does
        stack_->setCurrentWidget(page);
        stack_->show();
    }
    if (!currentKey_)
        currentKey_ = key;
}

void StackedWidget::setPage(Key key)
{
    const auto found = pages_.find(key);
    // The QPointer turns null when a page is destroyed elsewhere, so an entry can outlive its
    // page; its key then counts as one without a page.
    if (found == pages_.end() || !found->second)
        return;
    stack_->setCurrentWidget(found->second);
    stack_->show();
    currentKey_ = key;
}

void StackedWidget::removePage(Key key)
{
    const auto found = pages_.find(key);
    if (found == pages_.end())
        return;
    QWidget* page = found->second;
    pages_.erase(found);
    if (page) {
        stack_->removeWidget(page);
        // removeWidget() neither deletes the page nor changes its parent. Deleting it later lets a
        // page be removed from a handler of its own signal.
        page->deleteLater();
    }
    if (currentKey_ != key)
        return;
    currentKey_.reset();
    // The map is sorted, so begin() has the smallest key: removing the current key 5 from 2, 5 and
    // 9 shows 2.
    if (!pages_.empty())
        setPage(pages_.begin()->first);
}

void StackedWidget::clearPage()
{
    // A stacked layout always shows one of its pages; hiding the stack shows none.
    stack_->hide();
    currentKey_ = kNoPage;
}

QWidget* StackedWidget::page(Key key) const
{
    const auto found = pages_.find(key);
    return found == pages_.end() ? nullptr : found->second.data();
}

QWidget* StackedWidget::shownPage() const { return stack_->isHidden() ? nullptr : stack_->currentWidget(); }

QSize StackedWidget::sizeHint() const
{
    const QWidget* shown = shownPage();
    return shown ? shown->sizeHint() : QSize(0, 0);
}

QSize StackedWidget::minimumSizeHint() const
{
    const QWidget* shown = shownPage();
    return shown ? shown->minimumSizeHint() : QSize(0, 0);
}

}  // namespace Primitives
