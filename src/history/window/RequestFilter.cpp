/*
 * Builds the WHERE fragment for the history's list from the filter's fields, joining each
 * asked-for condition with AND and appending its values to binds in the order their placeholders
 * appear. User text only ever goes in as a bound value, escaped for LIKE.
 */
#include "history/window/RequestFilter.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

// LIKE's own characters in user text match only themselves.
QString likePattern(const QString& text) {
    // Backslash is escaped first so the backslashes added before % and _ are not doubled again:
    // "50%_x" becomes "%50\%\_x%".
    QString escaped = text;
    escaped.replace(u"\\"_s, u"\\\\"_s).replace(u"%"_s, u"\\%"_s).replace(u"_"_s, u"\\_"_s);
    return u"%"_s + escaped + u"%"_s;
}

} // namespace

QString RequestFilter::condition(QVariantList& binds) const {
    QStringList parts;
    if (!text.isEmpty()) {
        const QString like =
            u"(target LIKE ? ESCAPE '\\' OR CAST(request_head AS TEXT) LIKE ? ESCAPE '\\'"
            u" OR CAST(response_head AS TEXT) LIKE ? ESCAPE '\\'"
            u" OR CAST(request_body AS TEXT) LIKE ? ESCAPE '\\'"
            u" OR CAST(response_body AS TEXT) LIKE ? ESCAPE '\\')"_s;
        // With a found table, entries up to searchedThrough match by being in that table, and
        // newer ones by LIKE; the value for "id > ?" is appended before the five patterns,
        // matching their order in the text.
        if (foundTable.isEmpty()) {
            parts << like;
        } else {
            parts << u"(id IN (SELECT id FROM "_s + foundTable + u") OR (id > ? AND "_s + like +
                         u"))"_s;
            binds << searchedThrough;
        }
        for (int i = 0; i < 5; ++i)
            binds << likePattern(text);
    }
    if (!method.isEmpty()) {
        parts << u"method = ?"_s;
        binds << method;
    }
    if (statusClass > 0) {
        parts << u"status >= ? AND status < ?"_s;
        // statusClass 4 binds 400 and 500, so 4xx means 400 to 499.
        binds << statusClass * 100 << (statusClass + 1) * 100;
    }
    if (!link.isEmpty() && wholeLink) {
        parts << u"link = ?"_s;
        binds << link;
    } else if (!link.isEmpty()) {
        parts << u"link LIKE ? ESCAPE '\\'"_s;
        binds << likePattern(link);
    }
    if (!visitor.isEmpty()) {
        parts << u"visitor LIKE ? ESCAPE '\\'"_s;
        binds << likePattern(visitor);
    }
    return parts.isEmpty() ? u"1"_s : parts.join(u" AND "_s);
}
