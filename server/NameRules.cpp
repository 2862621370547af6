/*
 * Checks a candidate readable name against its length, its shape and a list of reserved words, and
 * gives the rule's wording for refusals. Shape is tested before the words, so a name that breaks
 * both is told the general rule.
 */
#include "server/NameRules.h"

#include <QRegularExpression>
#include <QStringList>

namespace NameRules {
namespace {

// Words that would pass a link off as the service's own page or its operator's.
const QStringList reservedWords = {
    QStringLiteral("skerrow"),    QStringLiteral("admin"),      QStringLiteral("administrator"),
    QStringLiteral("support"),    QStringLiteral("security"),   QStringLiteral("login"),
    QStringLiteral("signin"),     QStringLiteral("verify"),     QStringLiteral("account"),
    QStringLiteral("billing"),    QStringLiteral("official"),   QStringLiteral("abuse"),
    QStringLiteral("postmaster"), QStringLiteral("hostmaster"), QStringLiteral("webmaster"),
};

} // namespace

QString readableRule() {
    return QStringLiteral("a readable name is %1 to %2 lower-case letters, digits and hyphens: "
                          "two words or more joined by single hyphens, starting with a letter "
                          "(like shop-demo)")
        .arg(readableMinLength)
        .arg(readableMaxLength);
}

std::optional<QString> readableProblem(const QString& name) {
    // A letter first, then one or more hyphen-joined parts, so at least one hyphen and none
    // leading, trailing or doubled: "shop-demo" passes; "shopdemo", "shop--demo" and "1shop-x" do
    // not.
    static const QRegularExpression shape(QStringLiteral("^[a-z][a-z0-9]*(-[a-z0-9]+)+$"));
    // The size counts UTF-16 units, but the shape admits only ASCII, so for any name that passes
    // it equals the character count.
    if (name.size() < readableMinLength || name.size() > readableMaxLength ||
        !shape.match(name).hasMatch())
        return readableRule();
    // Each hyphen-separated word is compared whole: "shop-admin" is refused, while "shopadmin-x"
    // is not, since "shopadmin" is not on the list.
    for (const QString& word : name.split(QLatin1Char('-'))) {
        if (reservedWords.contains(word))
            return QStringLiteral("the word \"%1\" is reserved; choose another name").arg(word);
    }
    return std::nullopt;
}

} // namespace NameRules
