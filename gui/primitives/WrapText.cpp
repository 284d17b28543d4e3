#include "WrapText.h"

#include <QFontMetrics>
#include <QStringList>

namespace Primitives {

namespace {

void appendLine(QString& result, const QString& line, bool& first)
{
    if (!first)
        result += '\n';
    result += line;
    first = false;
}

}  // namespace

QString wrapText(const QString& text, const QFont& font, int maxWidth)
{
    const QFontMetrics metrics(font);
    QString result;
    bool first = true;
    for (const QString& paragraph : text.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ')) {
            const QString candidate = line.isEmpty() ? word : line + ' ' + word;
            if (metrics.horizontalAdvance(candidate) > maxWidth && !line.isEmpty()) {
                appendLine(result, line, first);
                line = word;
            } else {
                // A first word wider than the width has no shorter line to go on: it stands alone.
                line = candidate;
            }
        }
        appendLine(result, line, first);
    }
    return result;
}

}  // namespace Primitives
