#pragma once

// A misbehaving Modbus/TCP peer on 127.0.0.1 for fault tests. It runs on a
// thread of its own, serves one connection at a time and behaves as its
// mode says. Accepted() counts connections, so a test can also prove that
// nothing reached the network at all.

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <thread>

class TFakePeer
{
public:
    enum Mode {
        Garbage,                // every request answered with text that is not Modbus
        GarbageAfterIdentity,   // the identity read answered, later requests with junk
        WrongTransaction,       // replies carry another transaction identifier
        CloseAfterFirstByte,    // hangs up once the first byte arrived
        SilentAfterIdentity,    // the identity read answered, then nothing
        HalfReplyAfterIdentity, // the identity read answered, then half a reply
        CountOnly,              // accepts and closes at once
    };

    explicit TFakePeer(Mode mode);
    ~TFakePeer();

    bool IsListening() const { return listener >= 0; }
    quint16 Port() const { return port; }
    QByteArray Address() const; // "127.0.0.1:PORT"
    int Accepted() const { return accepted; }

private:
    void Run();
    void Serve(int connection);

    Mode mode;
    int listener = -1;
    int wake[2] = {-1, -1};
    quint16 port = 0;
    std::atomic<int> accepted{0};
    std::thread thread;
};
