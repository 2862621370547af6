// The app's router for the road benchmark: a LinkRouter on the given port with one route, from
// a link's public name to the benchmark's app, as the app sets it up when a link is shared.
#include "platform/Clock.h"
#include "router/LinkRouter.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <router port> <app port> <public name>\n", argv[0]);
        return 2;
    }
    LinkRouter router(QByteArray(argv[1]).toUShort(), systemClock());
    router.setRoutes(
        {RouteRule{QString::fromLocal8Bit(argv[3]), QByteArray(argv[2]).toLongLong()}});
    if (!router.isListening()) {
        std::fprintf(stderr, "router could not listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
