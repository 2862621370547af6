// The nodes' list as credentials and greetings carry it, and the endpoints in it.
#include "tunnel-protocol/NodeList.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeList, ReadsWhatTheNodesWriteAndRefusesAnyEntryThatDoesNotParse) {
    const QList<NodeEndpoint> nodes{{QStringLiteral("n1"), QStringLiteral("n1.share.test"), 8443},
                                    {QStringLiteral("n2"), QStringLiteral("2001:db8::2"), 7443}};
    const QString text = formatNodeList(nodes);
    // The IPv6 host is bracketed, so its colons are not read as the port separator.
    EXPECT_EQ(text, QStringLiteral("n1=n1.share.test:8443,n2=[2001:db8::2]:7443"));
    EXPECT_EQ(parseNodeList(text), nodes);
    // Empty text is an empty list, not a failure.
    EXPECT_EQ(parseNodeList({}), QList<NodeEndpoint>{});
    // The cases lack an "=", a name, a port or a host, or give a port of 0 or above 65535. A
    // single bad entry makes the whole list fail.
    for (const char* bad : {"n1", "=host:1", "n1=host", "n1=host:0", "n1=host:65536", "n1=:8443",
                            "n1=host:8443,n2=host:x"}) {
        EXPECT_FALSE(parseNodeList(QString::fromLatin1(bad))) << bad;
    }
}

} // namespace
