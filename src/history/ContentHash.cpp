/*
 * Streams bytes into a single XXH3 128-bit state, created and reset at construction and freed at
 * destruction; result reads the digest at any point without ending the stream.
 */
#include "history/ContentHash.h"

#include <xxhash.h>

ContentHash::ContentHash() : state_(XXH3_createState()) {
    XXH3_128bits_reset(state_);
}

ContentHash::~ContentHash() {
    XXH3_freeState(state_);
}

void ContentHash::addData(QByteArrayView bytes) {
    XXH3_128bits_update(state_, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray ContentHash::result() const {
    XXH128_canonical_t digest;
    XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(state_));
    return {reinterpret_cast<const char*>(digest.digest), sizeof(digest.digest)};
}
