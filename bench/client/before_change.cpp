// Reading the before-change daemon's figures out of its Markdown table, cell by cell.
#include "before_change.h"

#include "common.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace bench {
namespace {

// A table row's cells, trimmed: "| a | b |" gives a, b.
QStringList cells(const QString &line)
{
    QStringList parts = line.split(QLatin1Char('|'));
    // Splitting "| a | b |" on the bar gives "", " a ", " b ", ""; mid(1, size - 2) drops the text
    // before the first bar and after the last.
    parts = parts.mid(1, parts.size() - 2);
    for (QString &part : parts)
        part = part.trimmed();
    return parts;
}

// One value of a table: the first row whose first cell matches `row`, in
// the column headed `column`; -1 until found.
struct Lookup {
    QRegularExpression row;
    QString column;
    double value = -1;
};

// Only the first matching row sets a value, because a value of -1 means not yet found. A cell that
// is not a number still counts as found, as 0.
void lookUp(const QStringList &header, const QStringList &row, Lookup &lookup)
{
    // column > 0 skips a heading that is missing (-1) and the first column, which holds the row
    // names that `row` is matched against.
    const int column = header.indexOf(lookup.column);
    if (lookup.value < 0 && column > 0 && lookup.row.match(row.value(0)).hasMatch())
        lookup.value = row.value(column).toDouble();
}

} // namespace

BeforeChange readBeforeTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        die(QStringLiteral("cannot read the table before the change, %1").arg(path));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

    // The daemon's memory: with its helper where the table has one.
    const bool withHelper = lines.filter(QStringLiteral("| daemon + helper |")).size() > 0;
    // The helper's memory is counted in the figures only when the table has a "daemon + helper"
    // column; otherwise the "daemon" column is read.
    const QString memoryColumn = withHelper ? QStringLiteral("daemon + helper") : QStringLiteral("daemon");
    QList<Lookup> lookups = {
        {QRegularExpression(QStringLiteral("^daemon$")), QStringLiteral("CPU ms")},
        {QRegularExpression(QStringLiteral("^RSS after start-up")), memoryColumn},
        {QRegularExpression(QStringLiteral("^RSS after \\d+ dialogues")), memoryColumn},
        {QRegularExpression(QStringLiteral("^private dirty after start-up")), memoryColumn},
        {QRegularExpression(QStringLiteral("^private dirty after the dialogues")), memoryColumn},
        // Tables of runs before PSS was read have none: left at 0.
        {QRegularExpression(QStringLiteral("^PSS after start-up")), memoryColumn},
        {QRegularExpression(QStringLiteral("^PSS after the dialogues")), memoryColumn},
    };
    QStringList header;
    bool inTable = false;
    // A table starts at the first bar line after a line without one, and that line is taken as its
    // header. The separator row "|---|" is read as data, but no row pattern matches it.
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1Char('|'))) {
            inTable = false;
            continue;
        }
        const QStringList row = cells(line);
        if (!inTable) {
            header = row;
            inTable = true;
            continue;
        }
        for (Lookup &lookup : lookups)
            lookUp(header, row, lookup);
    }
    // Only the first five lookups are required; the two PSS lookups may stay at -1.
    for (const Lookup &lookup : lookups.mid(0, 5))
        if (lookup.value < 0)
            die(QStringLiteral("%1 has no row \"%2\" in a column \"%3\"")
                    .arg(path, lookup.row.pattern(), lookup.column));

    BeforeChange before;
    static const QRegularExpression run(QStringLiteral("Run of (\\S+) on .*, of the tree at (\\S+);"));
    // The run line is searched in the whole text, not line by line, so it may sit anywhere outside
    // the table.
    const QRegularExpressionMatch match = run.match(lines.join(QLatin1Char('\n')));
    before.origin =
        QStringLiteral("`%1`").arg(path)
        + (match.hasMatch() ? QStringLiteral(" (run of %1, tree at %2)").arg(match.captured(1), match.captured(2))
                            : QString());
    // The "CPU ms" cell is in milliseconds; startupCpuMicros takes microseconds, so 12.5 becomes
    // 12500.
    before.startupCpuMicros = lookups[0].value * 1000;
    before.start.residentKiB = long(lookups[1].value);
    before.after.residentKiB = long(lookups[2].value);
    before.start.privateDirtyKiB = long(lookups[3].value);
    before.after.privateDirtyKiB = long(lookups[4].value);
    // A PSS value still at -1 is clamped to 0 here.
    before.start.proportionalKiB = std::max(0L, long(lookups[5].value));
    before.after.proportionalKiB = std::max(0L, long(lookups[6].value));
    return before;
}

} // namespace bench
