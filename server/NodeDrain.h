#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class PublicEdge;
class TunnelHub;

// Stops a node without losing a visitor's request: it takes no new visitors or tunnels, tells
// the tunnel clients to move (GOAWAY), lets visitors between two requests go, and reports
// `finished` once no request is in flight, or after `limitMs` whatever is left.
class NodeDrain : public QObject {
    Q_OBJECT
public:
    static constexpr int limitMs = 30000;
    // How often it looks for work still in flight.
    static constexpr int pollMs = 50;

    // `stopListening` closes the node's own listeners beyond the edge's and the hub's.
    NodeDrain(TunnelHub& hub, PublicEdge& edge, std::function<void()> stopListening,
              QObject* parent = nullptr);
    // Another kind of work in flight that the node finishes before it goes: its count now.
    void addWork(std::function<int()> inFlight);
    void start();
    bool isStarted() const { return started_; }

Q_SIGNALS:
    void finished();

private:
    void check();

    TunnelHub& hub_;
    PublicEdge& edge_;
    std::function<void()> stopListening_;
    std::vector<std::function<int()>> work_;
    QTimer poll_;
    QTimer limit_;
    bool started_ = false;
};
