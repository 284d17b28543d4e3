#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace TestSupport {

// A widget that a test goes on with was not found. Thrown, so that GoogleTest fails the test with
// the message, where a null pointer or an empty list used as found would crash the whole program.
// Header only, like the waits: the Qt tests have Qt already, the test support library need not.
class MissingWidget : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace details {

template <class T> std::string describeLookup(const QString& name)
{
    std::string text = T::staticMetaObject.className();
    if (!name.isEmpty())
        text += " named \"" + name.toStdString() + "\"";
    return text;
}

}  // namespace details

// The found object itself: `what` says what was looked for.
template <class T> T* require(T* found, const std::string& what)
{
    if (!found)
        throw MissingWidget("not found: " + what);
    return found;
}

// The parent's child of the type, and of the name when one is given.
template <class T>
T* requireChild(const QObject* parent, const QString& name = QString(),
                Qt::FindChildOptions options = Qt::FindChildrenRecursively)
{
    if (!parent)
        throw MissingWidget("no parent to find a " + details::describeLookup<T>(name) + " in");
    return require(parent->findChild<T*>(name, options), "a " + details::describeLookup<T>(name) + " under a " +
                                                             parent->metaObject()->className());
}

// The element of a list of found children, by its index.
template <class T> T* requireAt(const QList<T*>& found, int index, const std::string& what)
{
    if (index < 0 || index >= found.size())
        throw MissingWidget("not found: " + what + " (" + std::to_string(found.size()) + " found, number " +
                            std::to_string(index + 1) + " wanted)");
    return found[index];
}

// The last of a list of found children.
template <class T> T* requireLast(const QList<T*>& found, const std::string& what)
{
    if (found.isEmpty())
        throw MissingWidget("not found: " + what);
    return found.last();
}

}  // namespace TestSupport
