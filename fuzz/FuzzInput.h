#pragma once

#include <QByteArrayView>
#include <algorithm>
#include <cstddef>
#include <cstdint>

// A fuzz input read from the front as a script: single bytes, runs of bytes, and pieces with
// a two-byte length before them. Reads past the end give zeros and empty runs.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return offset_ >= size_; }
    uint8_t byte() { return atEnd() ? 0 : data_[offset_++]; }
    // Up to `count` bytes, fewer at the end of the input.
    QByteArrayView bytes(size_t count) {
        const size_t taken = std::min(count, size_ - offset_);
        const QByteArrayView view(reinterpret_cast<const char*>(data_ + offset_),
                                  static_cast<qsizetype>(taken));
        offset_ += taken;
        return view;
    }
    // A run whose length, up to 64 KiB, the two bytes before it give.
    QByteArrayView piece() {
        const size_t length = byte() | (size_t{byte()} << 8);
        return bytes(length);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// A broken expectation ends the run as a crash, which libFuzzer keeps as a finding.
inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}
