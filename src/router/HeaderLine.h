#pragma once

#include <QByteArrayView>

// One "Name: value" line of an HTTP head, looked at in place.
namespace HeaderLine {

// Header names are ASCII tokens, so they match without regard to letter case.
inline bool hasName(QByteArrayView line, QByteArrayView lowerName) {
    return line.size() >= lowerName.size() &&
           line.first(lowerName.size()).compare(lowerName, Qt::CaseInsensitive) == 0;
}

inline QByteArrayView valueOf(QByteArrayView line) {
    return line.sliced(line.indexOf(':') + 1).trimmed();
}

} // namespace HeaderLine
