#pragma once

#include <QString>

// A link whose visitors need a passphrase, as the router is told of it.
struct LinkAccess {
    QString host;
    QString passphrase;
    // Named on the login page, so visitors know what they are asked into: the app's own page
    // title when it has one, else its project.
    QString project;
    QString title{};

    friend bool operator==(const LinkAccess&, const LinkAccess&) = default;
};
