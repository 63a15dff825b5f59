// Qt's text types in test messages and in gtest's own failure output, as
// text: gtest would otherwise print a QString as a list of 2-byte objects.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

inline std::ostream &operator<<(std::ostream &os, const QString &s)
{
    return os << s.toStdString();
}
inline std::ostream &operator<<(std::ostream &os, const QByteArray &s)
{
    return os << s.toStdString();
}

// Found by gtest through the argument's namespace (the global one); quoted,
// so that an empty or blank value shows.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
