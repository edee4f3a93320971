#pragma once

// An MQTT client for tests and benchmarks (libmosquitto, its own network
// thread): subscribes, keeps every message it receives, publishes, and
// waits for messages as events.
//
//   TMqttProbe probe;
//   QVERIFY(probe.Connect(broker.Port(), {"kvq7720/#"}));
//   QVERIFY(probe.WaitFor("kvq7720/bridge/status", "online"));
//   probe.Publish("kvq7720/02ac7f000001/outputs/set", "0x7E");

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

struct mosquitto;
struct mosquitto_message;

struct TProbeMessage {
    QByteArray payload;
    bool retained = false;
    std::chrono::steady_clock::time_point arrived;
};

class TMqttProbe
{
public:
    TMqttProbe();
    ~TMqttProbe();
    TMqttProbe(const TMqttProbe&) = delete;
    TMqttProbe& operator=(const TMqttProbe&) = delete;

    // Connects to 127.0.0.1:port and subscribes (QoS 1); returns once the
    // broker acknowledged all subscriptions. False after timeoutMs.
    bool Connect(quint16 port, const QStringList& patterns, int timeoutMs = 10000);
    // QoS 1. Returns once the broker acknowledged it (false after 10 s).
    bool Publish(const QString& topic, const QByteArray& payload, bool retain = false);

    // Waits until the latest message on `topic` carries `payload`.
    bool WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs = 20000);
    // Waits until at least `count` messages arrived on `topic`.
    bool WaitForCount(const QString& topic, int count, int timeoutMs = 20000);

    // Waits until at least `count` topics have `payload` as their latest.
    bool WaitForTopicsWith(const QByteArray& payload, int count, int timeoutMs = 20000);

    // Messages on `topic` so far, oldest first.
    QList<TProbeMessage> Messages(const QString& topic) const;
    // The latest payload on `topic`, empty if none.
    QByteArray Latest(const QString& topic) const;
    // Every topic with at least one message.
    QStringList Topics() const;
    // What arrived, for failure messages.
    QString Dump() const;

private:
    static void OnConnect(mosquitto*, void* self, int code);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    template <typename Condition> bool WaitUntil(Condition done, int timeoutMs);

    mosquitto* client = nullptr;
    QStringList subscriptions;
    mutable std::mutex lock;
    std::condition_variable changed;
    bool connected = false;
    int subscribed = 0;
    QList<int> acked;
    QMap<QString, QList<TProbeMessage>> received;
};
