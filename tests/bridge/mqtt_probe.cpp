#include "mqtt_probe.h"

#include <mosquitto.h>

TMqttProbe::TMqttProbe()
{
    mosquitto_lib_init();
    client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_subscribe_callback_set(client, OnSubscribe);
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_publish_callback_set(client, OnPublish);
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
}

TMqttProbe::~TMqttProbe()
{
    // The loop thread ends on its own once the disconnect is out. Cancelling
    // it instead can catch it inside a message it received, which then leaks.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
}

template <typename Condition> bool TMqttProbe::WaitUntil(Condition done, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), done);
}

bool TMqttProbe::Connect(quint16 port, const QStringList& patterns, int timeoutMs)
{
    subscriptions = patterns;
    if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil([this] { return connected && subscribed == subscriptions.size(); }, timeoutMs);
}

bool TMqttProbe::Publish(const QString& topic, const QByteArray& payload, bool retain)
{
    int mid = 0;
    if (mosquitto_publish(client, &mid, topic.toUtf8().constData(), int(payload.size()),
                          payload.constData(), 1, retain) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil([&] { return acked.contains(mid); }, 10000);
}

bool TMqttProbe::WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs)
{
    return WaitUntil(
        [&] {
            return !received.value(topic).isEmpty() && received[topic].last().payload == payload;
        },
        timeoutMs);
}

bool TMqttProbe::WaitForCount(const QString& topic, int count, int timeoutMs)
{
    return WaitUntil([&] { return received.value(topic).size() >= count; }, timeoutMs);
}

bool TMqttProbe::WaitForTopicsWith(const QByteArray& payload, int count, int timeoutMs)
{
    return WaitUntil(
        [&] {
            int with = 0;
            for (const QList<TProbeMessage>& messages : std::as_const(received))
                with += messages.last().payload == payload ? 1 : 0;
            return with >= count;
        },
        timeoutMs);
}

QList<TProbeMessage> TMqttProbe::Messages(const QString& topic) const
{
    std::lock_guard<std::mutex> hold(lock);
    return received.value(topic);
}

QByteArray TMqttProbe::Latest(const QString& topic) const
{
    std::lock_guard<std::mutex> hold(lock);
    const QList<TProbeMessage> messages = received.value(topic);
    return messages.isEmpty() ? QByteArray() : messages.last().payload;
}

QStringList TMqttProbe::Topics() const
{
    std::lock_guard<std::mutex> hold(lock);
    return received.keys();
}

QString TMqttProbe::Dump() const
{
    std::lock_guard<std::mutex> hold(lock);
    QString text;
    for (auto it = received.cbegin(); it != received.cend(); ++it)
        text += it.key() + " " + QString::fromUtf8(it.value().last().payload.left(200)) + "\n";
    return text;
}

void TMqttProbe::OnConnect(mosquitto* client, void* self, int code)
{
    TMqttProbe* probe = static_cast<TMqttProbe*>(self);
    if (code != 0)
        return;
    for (const QString& pattern : probe->subscriptions)
        mosquitto_subscribe(client, nullptr, pattern.toUtf8().constData(), 1);
    std::lock_guard<std::mutex> hold(probe->lock);
    probe->connected = true;
    probe->changed.notify_all();
}

void TMqttProbe::OnSubscribe(mosquitto*, void* self, int, int, const int*)
{
    TMqttProbe* probe = static_cast<TMqttProbe*>(self);
    std::lock_guard<std::mutex> hold(probe->lock);
    ++probe->subscribed;
    probe->changed.notify_all();
}

void TMqttProbe::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    TMqttProbe* probe = static_cast<TMqttProbe*>(self);
    TProbeMessage kept;
    kept.arrived = std::chrono::steady_clock::now();
    kept.retained = message->retain;
    if (message->payload != nullptr && message->payloadlen > 0)
        kept.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    std::lock_guard<std::mutex> hold(probe->lock);
    probe->received[QString::fromUtf8(message->topic)].append(kept);
    probe->changed.notify_all();
}

void TMqttProbe::OnPublish(mosquitto*, void* self, int mid)
{
    TMqttProbe* probe = static_cast<TMqttProbe*>(self);
    std::lock_guard<std::mutex> hold(probe->lock);
    probe->acked.append(mid);
    probe->changed.notify_all();
}
