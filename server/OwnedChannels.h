#pragma once

#include <QObject>

// Closes the tunnel channels `owner` holds as its children, cutting the owner's handlers (its
// own and those on each channel's sessions) first: a channel Qt would delete only after the
// owner's members are gone would report into tables that no longer exist.
void closeOwnedChannels(QObject* owner);
