// The local face's test controls: what they keep of the requests the service serves, and the
// faults they hand out. The public face is built without them.
#include "server/ApiHandler.h"
#include "server/LinkService.h"
#include "server/ServiceOptions.h"
#include "server/localface/LocalControls.h"

#include <gtest/gtest.h>

namespace {

HttpRequest installRequest() {
    HttpRequest request;
    request.head = *HttpRequestHead::parse("POST /v1/install HTTP/1.1\r\nHost: api.share.test"
                                           "\r\nX-Skerrow-Device: d\r\nCookie: session=s");
    return request;
}

TEST(LocalControls, KeepEveryRequestAndHandOutTheArmedFaultOnce) {
    ServiceOptions options;
    LinkService service(options);
    LocalControls controls;
    service.setTestHooks(&controls);
    Fault fault;
    fault.scope = QStringLiteral("api");
    fault.path = QStringLiteral("/v1/*");
    fault.status = 503;
    controls.faults.add(fault);

    const HttpRequest request = installRequest();
    EXPECT_EQ(controls.inspect(QStringLiteral("api"), request.head, {}, {})->status, 503);
    EXPECT_FALSE(controls.inspect(QStringLiteral("api"), request.head, {}, {}));
    EXPECT_FALSE(controls.inspect(QStringLiteral("edge"), request.head, {}, {}));
    ApiHandler api(service);
    api(request, HttpResponder(nullptr));
    EXPECT_EQ(controls.journal.entries(QStringLiteral("api")).size(), 3);
}

} // namespace
