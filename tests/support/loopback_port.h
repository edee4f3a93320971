#pragma once

#include <QByteArray>

#include <cstdint>

// A loopback port where nothing listens. The socket stays bound, without
// listening, for as long as the object lives: nobody else can take the port
// meanwhile (no SO_REUSEADDR), and a connect to 127.0.0.1 on it is refused.
//
//   TClosedLoopbackPort closed;
//   QVERIFY(closed.Port() != 0);
//   VCN_Connect(closed.Address().constData(), 0); // fails with ECONNREFUSED
class TClosedLoopbackPort
{
public:
    TClosedLoopbackPort();
    ~TClosedLoopbackPort();
    TClosedLoopbackPort(const TClosedLoopbackPort&) = delete;
    TClosedLoopbackPort& operator=(const TClosedLoopbackPort&) = delete;

    // 0 when no port could be bound.
    uint16_t Port() const { return port; }
    // "127.0.0.1:PORT"
    QByteArray Address() const;
    // Hands the bound socket over, e.g. to make a listener with a known
    // queue; the caller closes it. The object then holds nothing.
    int Release();

private:
    int fd = -1;
    uint16_t port = 0;
};

// A closed loopback port held until the test program ends, for tests that
// only need the number.
uint16_t ClosedLoopbackPort();
