#pragma once

#include <QByteArray>
#include <QByteArrayView>

struct evp_md_ctx_st;

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them: the
// history names large bodies by their hash, and Qt's own implementation takes about 6 ms for
// each mebibyte.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The digest of everything added; call once.
    QByteArray result();

private:
    evp_md_ctx_st* context_;
};
