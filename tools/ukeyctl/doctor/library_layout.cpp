// Finding the helper's layout line and the refused layouts in the daemon's journal.
#include "library_layout.h"

#include "skf/loader_lines.h"

#include <QRegularExpression>

namespace ukeyctl {
namespace {

QString escaped(const char *text)
{
    return QRegularExpression::escape(QLatin1String(text));
}

// "token library PATH runs in process PID with this layout: DEVINFO N bytes
// written, 32-bit ULONG, name lists FORMS"
const QRegularExpression kLayoutLine(QLatin1Char('^') + escaped(loader_lines::kComplaint) + QStringLiteral(".*")
                                     + escaped(loader_lines::kRunsInProcess) + QStringLiteral("\\d+")
                                     + escaped(loader_lines::kWithLayout) + escaped(loader_lines::kDevInfoWritten)
                                     + QStringLiteral("(\\d+) bytes written, ")
                                     + escaped(loader_lines::kThirtyTwoBitUlong) + QStringLiteral(", ")
                                     + escaped(loader_lines::kNameLists) + QStringLiteral("(.*)$"));
// "token library PATH is built for a 64-bit ULONG (SKF_X wrote 8 bytes where
// this system's ULONG has 4): ..."
const QRegularExpression
    kWideUlongLine(QLatin1Char('^') + escaped(loader_lines::kComplaint) + QStringLiteral(".*")
                   + escaped(loader_lines::kBuiltForWideUlong)
                   + QStringLiteral(" \\((\\S+) wrote 8 bytes where this system's ULONG has 4\\)"));
// "token library PATH lays out DEVINFO with natural alignment: WHAT; the
// driver needs the library built for the byte-packed record"
const QRegularExpression kAlignedLine(QLatin1Char('^') + escaped(loader_lines::kComplaint) + QStringLiteral(".*")
                                      + escaped(loader_lines::kAlignedDevInfo)
                                      + QStringLiteral("(.*?)(; the driver needs .*)?$"));

void readLine(LayoutJournal &layout, const QString &line)
{
    QRegularExpressionMatch match = kLayoutLine.match(line);
    if (match.hasMatch()) {
        layout.devInfoBytes = match.captured(1).toInt();
        layout.listForms = match.captured(2).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        return;
    }
    match = kWideUlongLine.match(line);
    if (match.hasMatch()) {
        layout.wideUlong = match.captured(1);
        return;
    }
    match = kAlignedLine.match(line);
    if (match.hasMatch())
        layout.alignedDevInfo = match.captured(1);
}

} // namespace

LayoutJournal readLayoutJournal(const UnitJournal &journal)
{
    LayoutJournal layout;
    if (journal.lastStart < 0)
        return layout;
    for (int i = journal.lastStart; i < journal.lines.size(); ++i)
        readLine(layout, journal.lines.at(i).text);
    return layout;
}

} // namespace ukeyctl
