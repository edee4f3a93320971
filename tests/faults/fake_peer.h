#pragma once

// A misbehaving Modbus/TCP peer on 127.0.0.1 for fault tests. It runs on a
// thread of its own, serves one connection at a time and behaves as its
// mode says. Accepted() counts connections, so a test can also prove that
// nothing reached the network at all, and WaitUntilAllClosed() shows that
// the client closed every connection it made.

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <mutex>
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
    int Accepted() const;
    // Waits until the client has closed every connection it made to the
    // peer, those still waiting to be accepted included; false after
    // timeoutMs.
    bool WaitUntilAllClosed(int timeoutMs = 3000);

private:
    void Run();
    // True when the client closed the connection.
    bool Serve(int connection);

    Mode mode;
    int listener = -1;
    int wake[2] = {-1, -1};
    quint16 port = 0;
    // Held while a connection is accepted and counted, so that a count and
    // the listener's queue are seen together.
    mutable std::mutex countLock;
    std::condition_variable counted;
    int accepted = 0;
    int hungUp = 0;
    std::thread thread;
};
