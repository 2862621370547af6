// What the service's journal keeps of the requests it serves, on each face.
#include "server/ApiHandler.h"
#include "server/LinkService.h"
#include "server/ServiceOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestJournal, OnlyTheFaceWithTestControlsKeepsRequests) {
    const struct {
        const char* face;
        QString domain;
        qsizetype kept;
    } cases[] = {
        {"loopback", {}, 1},
        // Nothing reads it there; it would hold install tokens and visitors' cookies.
        {"public", QStringLiteral("share.test"), 0},
    };
    for (const auto& c : cases) {
        ServiceOptions options;
        options.domain = c.domain;
        LinkService service(options);
        HttpRequest request;
        request.head = *HttpRequestHead::parse("POST /v1/install HTTP/1.1\r\nHost: api.share.test"
                                               "\r\nX-Skerrow-Device: d\r\nCookie: session=s");
        ApiHandler api(service);
        api(request, HttpResponder(nullptr));
        EXPECT_EQ(service.journal().entries({}).size(), c.kept) << c.face;
    }
}

} // namespace
