/*
 * Checks link path prefixes and picks, for each request target, the app of the longest matching
 * prefix, falling back to the link's own app. LinkApps sorts its prefixes once when it is built,
 * so pick is a simple first-match scan.
 */
#include "router/PathRoutes.h"

#include <algorithm>

namespace PathRoutes {

bool isValidPrefix(const QString& prefix) {
    // For example, "/" is too short and "/api/" ends with a slash; both are refused.
    if (prefix.size() < 2 || prefix.size() > maxPrefixLength || !prefix.startsWith(u'/') ||
        prefix.endsWith(u'/'))
        return false;
    return std::all_of(prefix.cbegin(), prefix.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'?' && c != u'#';
    });
}

bool isUnder(QByteArrayView target, QByteArrayView prefix) {
    if (!target.startsWith(prefix))
        return false;
    if (target.size() == prefix.size())
        return true;
    // In range, because the target starts with the prefix and is longer than it; "/apiary" under
    // "/api" sees 'a' and fails.
    const char next = target[prefix.size()];
    return next == '/' || next == '?';
}

LinkApps::LinkApps(const RouteRule& rule) : app_{rule.port, rule.https} {
    for (const PathRoute& path : rule.paths)
        paths_.emplace_back(path.prefix.toUtf8(), AppTarget{path.port, path.https});
    // The sort is stable, so when a rule lists the same prefix twice, the one listed first wins.
    std::stable_sort(paths_.begin(), paths_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

AppTarget LinkApps::pick(QByteArrayView target) const {
    for (const auto& [prefix, app] : paths_) {
        if (isUnder(target, prefix))
            return app;
    }
    return app_;
}

} // namespace PathRoutes
