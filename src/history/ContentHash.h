#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct XXH3_state_s;

// The 128-bit XXH3 of a body, which names its file: about thirty times faster than SHA-256, so
// capture keeps up with large answers. It is no proof of equal bytes, only a pointer to the stored
// body that may hold them; the bytes are compared before one body stands in for another.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void addData(QByteArrayView bytes);
    // The digest of everything added, big-endian.
    QByteArray result() const;

private:
    XXH3_state_s* state_;
};
