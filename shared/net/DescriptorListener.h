#pragma once

#include <QTcpServer>
#include <functional>

// A listener that hands each accepted descriptor over as it is, for a SocketChannel to do its
// own reading, writing and TLS on.
class DescriptorListener : public QTcpServer {
public:
    explicit DescriptorListener(std::function<void(int)> accepted, QObject* parent = nullptr)
        : QTcpServer(parent), accepted_(std::move(accepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        accepted_(static_cast<int>(descriptor));
    }

private:
    std::function<void(int)> accepted_;
};
