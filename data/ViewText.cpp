#include "ViewText.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString identifier = QStringLiteral("[A-Za-z_][A-Za-z0-9_]*");

// The statement with the inside of every string literal and quoted name blanked out, so that
// keywords are only ever found in the statement's own text; the same length, so positions found
// in it are positions in the statement. Empty when the statement holds a comment, which the
// split does not try to keep.
QString masked(const QString& statement)
{
    QString text = statement;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c == u'-' && text.mid(i, 2) == u"--") || (c == u'/' && text.mid(i, 2) == u"/*"))
            return QString();
        const QChar close = c == u'[' ? QChar(u']') : c;
        if (c != u'\'' && c != u'"' && c != u'`' && c != u'[')
            continue;
        qsizetype end = i + 1;
        while (end < text.size() && text.at(end) != close)
            ++end;
        for (qsizetype j = i + 1; j < end; ++j)
            text[j] = u'x';
        i = end;
    }
    return text;
}

// The top-level comma-separated parts of the statement's [start, end) range, as found in the
// masked text, taken from the statement itself.
QStringList splitTopLevel(const QString& statement, const QString& mask, qsizetype start,
                          qsizetype end)
{
    QStringList parts;
    int depth = 0;
    qsizetype from = start;
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = mask.at(i);
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(statement.mid(from, i - from).trimmed());
            from = i + 1;
        }
    }
    parts.append(statement.mid(from, end - from).trimmed());
    return parts;
}

// A column's name, bare, "quoted" or [bracketed], by itself.
QString plainColumn(const QString& term)
{
    static const QRegularExpression name(
        QStringLiteral("^(?:\"(%1)\"|\\[(%1)\\]|(%1))$").arg(identifier));
    const QRegularExpressionMatch match = name.match(term);
    if (!match.hasMatch())
        return QString();
    return match.captured(1) + match.captured(2) + match.captured(3);
}

ViewText::OrderTerm orderTermOf(const QString& term)
{
    static const QRegularExpression direction(QStringLiteral("\\s+(ASC|DESC)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    ViewText::OrderTerm order;
    order.expression = term;
    const QRegularExpressionMatch match = direction.match(term);
    if (match.hasMatch()) {
        order.expression = term.left(match.capturedStart());
        order.descending = match.captured(1).compare(u"DESC", Qt::CaseInsensitive) == 0;
    }
    order.column = plainColumn(order.expression);
    return order;
}

} // namespace

std::optional<QString> ViewText::tableName(const QString& text)
{
    const QString name = plainColumn(text.trimmed());
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<ViewText::Parts> ViewText::split(const QString& text)
{
    const QString statement = text.trimmed();
    if (const std::optional<QString> table = tableName(statement))
        return Parts{*table, {{QStringLiteral("*"), QString()}}, QString(), {}};

    const QString mask = masked(statement);
    if (mask.isEmpty())
        return std::nullopt;
    static const QRegularExpression select(
        QStringLiteral("^SELECT\\s+(.+?)\\s+FROM\\s+(?:\"(%1)\"|\\[(%1)\\]|(%1))"
                       "(?:\\s+WHERE\\s+(.+?))?(?:\\s+ORDER\\s+BY\\s+(.+?))?\\s*;?$")
            .arg(identifier),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unsupported(
        QStringLiteral("\\b(DISTINCT|GROUP|HAVING|LIMIT|UNION|INTERSECT|EXCEPT|JOIN|NULLS|"
                       "WINDOW|OVER)\\b|;."),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression rowidOrSubquery(
        QStringLiteral("\\b(rowid|_rowid_|oid|FROM)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = select.match(mask);
    // A subquery may read other rows in the condition, but the columns are the table's own.
    if (!match.hasMatch() || unsupported.match(mask).hasMatch() ||
        rowidOrSubquery.match(match.captured(1)).hasMatch() ||
        rowidOrSubquery.match(match.captured(6)).hasMatch())
        return std::nullopt;
    const auto original = [&](int group) {
        return match.capturedStart(group) < 0
                   ? QString()
                   : statement.mid(match.capturedStart(group), match.capturedLength(group));
    };
    Parts parts;
    parts.table = original(2) + original(3) + original(4);
    for (const QString& term :
         splitTopLevel(statement, mask, match.capturedStart(1), match.capturedEnd(1)))
        parts.columns.append({term, plainColumn(term)});
    parts.where = original(5).trimmed();
    if (match.capturedLength(6) == 0)
        return parts;
    static const QRegularExpression number(QStringLiteral("^\\d+(\\s+(ASC|DESC))?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString& term :
         splitTopLevel(statement, mask, match.capturedStart(6), match.capturedEnd(6))) {
        // ORDER BY 2 names the second column of the view, which the rowid in front would shift.
        if (number.match(term).hasMatch())
            return std::nullopt;
        parts.order.append(orderTermOf(term));
    }
    return parts;
}
