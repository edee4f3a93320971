#pragma once

// A UDP socket on the computer's side of a namespace segment, for sending
// hand-made discovery datagrams and collecting what comes back.
//
//   TDiscoveryProbe probe;
//   QVERIFY2(probe.Open(segment, &why), qPrintable(why));
//   probe.Send(Ipv4("198.51.100.10"), FindDatagram(7));
//   QVERIFY(probe.WaitFor([](const TDatagram& d) { ... }, 2000));
//
// The socket is made on a thread inside the computer namespace (after the
// segment's checks passed) and bound to its interface, so it can only ever
// reach that segment; it stays there when used from the test's thread.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

class TNetnsSegment;

struct TDatagram {
    quint32 from = 0; // host byte order
    quint16 fromPort = 0;
    quint32 to = 0; // the IP header's destination: ours, or 255.255.255.255
    QByteArray bytes;
};

class TDiscoveryProbe
{
public:
    TDiscoveryProbe() = default;
    ~TDiscoveryProbe();
    TDiscoveryProbe(const TDiscoveryProbe&) = delete;
    TDiscoveryProbe& operator=(const TDiscoveryProbe&) = delete;

    bool Open(const TNetnsSegment& segment, QString* error);
    void Close();
    quint16 Port() const { return port; }

    // Sends to address:7720 (255.255.255.255 for a limited broadcast).
    bool Send(quint32 address, const QByteArray& bytes, quint16 toPort = 7720);
    // Waits until a datagram matching `wanted` arrives; every datagram seen
    // (matching or not) is appended to Received(). False after timeoutMs.
    bool WaitFor(const std::function<bool(const TDatagram&)>& wanted, int timeoutMs);
    // Reads whatever is already queued, without waiting.
    void Drain();
    QList<TDatagram>& Received() { return received; }

private:
    bool ReadOne(int timeoutMs, TDatagram* datagram);

    int fd = -1;
    quint16 port = 0;
    QList<TDatagram> received;
};
