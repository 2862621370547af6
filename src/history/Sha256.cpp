/*
 * Wraps one OpenSSL digest context for the object's lifetime: set up for SHA-256 when built, fed
 * by `addData`, finalised by `result`, freed when destroyed.
 */
#include "history/Sha256.h"

#include <openssl/evp.h>

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::addData(QByteArrayView bytes) {
    EVP_DigestUpdate(context_, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray Sha256::result() {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &size);
    // Cut to the length OpenSSL reports, 32 bytes for SHA-256.
    digest.resize(size);
    return digest;
}
