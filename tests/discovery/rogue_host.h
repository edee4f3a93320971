#pragma once

// A host on a namespace segment that is no board: a UDP socket on port 7720
// of a host namespace, served by a thread of its own. It answers each
// datagram with what `answer` makes of it (forged replies, from any of the
// host's addresses), and can send on its own (a flood of finds).
//
//   TRogueHost rogue;
//   QVERIFY2(rogue.Open(segment, "fake", &why), qPrintable(why));
//   rogue.Answer([](const TRogueRequest& r) { return std::vector<TRogueReply>{...}; });
//   rogue.Flood(Ipv4("198.51.100.30"), 1000); // finds a second until Stop()
//
// Stop() (and the destructor) end the thread through a pipe.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TNetnsSegment;

struct TRogueRequest {
    quint32 from = 0; // host byte order
    quint16 fromPort = 0;
    QByteArray bytes;
};

struct TRogueReply {
    QByteArray bytes;
    quint32 source = 0; // one of the host's addresses; 0: the kernel's choice
    quint32 to = 0;     // 0: back to the requester
    quint16 toPort = 0; // 0: the requester's port
};

class TRogueHost
{
public:
    using Answerer = std::function<std::vector<TRogueReply>(const TRogueRequest&)>;

    TRogueHost() = default;
    ~TRogueHost();
    TRogueHost(const TRogueHost&) = delete;
    TRogueHost& operator=(const TRogueHost&) = delete;

    // The socket, made inside the host namespace `role` of the segment.
    bool Open(const TNetnsSegment& segment, const QString& role, QString* error);
    // Starts answering every datagram that arrives; afterSending, when
    // given, runs once each answer is sent.
    void Answer(Answerer answerer, std::function<void()> afterSending = {});
    // Starts sending finds (fresh ids) to address:7720, perSecond of them.
    void Flood(quint32 address, int perSecond);
    void Stop();

    int Sent() const { return sent.load(); }
    std::vector<TRogueRequest> Requests();

private:
    void Send(const TRogueReply& reply, const TRogueRequest& request);

    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<int> sent{0};
    std::mutex lock;
    std::vector<TRogueRequest> requests;
};
