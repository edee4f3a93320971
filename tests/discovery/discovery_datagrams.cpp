/*
 * Builds and parses the discovery datagrams at fixed byte offsets, and converts MAC and IPv4 text
 * to and from the values those datagrams carry. Each builder starts from Header, which supplies
 * the shared first 8 bytes and zeros after them, then overwrites its own fields. Both readers call
 * HeaderIs before touching an offset, because Get16 and Get32 do no bounds checks of their own.
 * Addresses stay in host order outside the byte arrays; the shifts in the Put and Get helpers fix
 * the wire order on any machine.
 */
#include "discovery_datagrams.h"

#include <QStringList>

namespace
{

void Put16(QByteArray& bytes, int at, quint16 value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

void Put32(QByteArray& bytes, int at, quint32 value)
{
    Put16(bytes, at, static_cast<quint16>(value >> 16));
    Put16(bytes, at + 2, static_cast<quint16>(value & 0xFFFF));
}

quint16 Get16(const QByteArray& bytes, int at)
{
    // Without the quint8 casts, a byte such as 0xA5 would sign-extend where char is signed and
    // spoil the high bits.
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) |
                                static_cast<quint8>(bytes[at + 1]));
}

quint32 Get32(const QByteArray& bytes, int at)
{
    return (static_cast<quint32>(Get16(bytes, at)) << 16) | Get16(bytes, at + 2);
}

QByteArray Header(quint8 type, quint16 requestId)
{
    QByteArray bytes(64, '\0');
    bytes[0] = 'K';
    bytes[1] = 'V';
    bytes[2] = 'Q';
    bytes[3] = 'D';
    bytes[4] = 1;
    bytes[5] = static_cast<char>(type);
    Put16(bytes, 6, requestId);
    return bytes;
}

bool HeaderIs(const QByteArray& bytes, quint8 type, int size)
{
    // The size test comes first, so the indexing of bytes 4 and 5 is reached only when the
    // expected length is present.
    return bytes.size() == size && bytes.startsWith("KVQD") && bytes[4] == 1 &&
           static_cast<quint8>(bytes[5]) == type;
}

} // namespace

QByteArray FindDatagram(quint16 requestId)
{
    return Header(0x01, requestId);
}

QByteArray AssignDatagram(quint16 requestId, const QByteArray& mac, quint32 ip, quint32 mask,
                          quint32 gateway, quint16 key)
{
    QByteArray bytes = Header(0x02, requestId);
    // Cutting or zero-padding to exactly 6 bytes keeps replace() from changing the array length,
    // which would shift the fields behind it.
    bytes.replace(8, 6, mac.left(6).leftJustified(6, '\0'));
    Put32(bytes, 14, ip);
    Put32(bytes, 18, mask);
    Put32(bytes, 22, gateway);
    Put16(bytes, 26, key);
    return bytes;
}

QByteArray MacBytes(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return {};
    QByteArray mac;
    for (const QString& part : parts) {
        bool ok = false;
        uint value = part.toUInt(&ok, 16);
        if (!ok || part.size() != 2 || value > 255)
            return {};
        mac.append(static_cast<char>(value));
    }
    return mac;
}

QString MacText(const QByteArray& mac)
{
    QStringList parts;
    for (char byte : mac)
        parts.append(QStringLiteral("%1").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(':'));
}

quint32 Ipv4(const QString& dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        uint value = part.toUInt(&ok, 10);
        if (!ok || value > 255)
            return 0;
        address = (address << 8) | value;
    }
    return address;
}

QString Dotted(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

bool ReadFindReply(const QByteArray& bytes, TFindReply* reply)
{
    // With 38 bytes assured, the last read, 4 bytes from offset 34, ends exactly at the end. On a
    // mismatch the caller's reply is left untouched.
    if (!HeaderIs(bytes, 0x81, 38))
        return false;
    reply->requestId = Get16(bytes, 6);
    reply->mac = bytes.mid(8, 6);
    reply->ip = Get32(bytes, 14);
    reply->mask = Get32(bytes, 18);
    reply->gateway = Get32(bytes, 22);
    reply->product = Get16(bytes, 26);
    reply->version = Get16(bytes, 28);
    reply->status = Get16(bytes, 30);
    reply->outputs = static_cast<quint8>(bytes[32]);
    reply->uptime = Get32(bytes, 34);
    return true;
}

bool ReadAssignReply(const QByteArray& bytes, TAssignReply* reply)
{
    if (!HeaderIs(bytes, 0x82, 16))
        return false;
    reply->requestId = Get16(bytes, 6);
    reply->mac = bytes.mid(8, 6);
    reply->status = static_cast<quint8>(bytes[14]);
    return true;
}

QByteArray FindReplyDatagram(const TFindReply& reply)
{
    // Header returns 64 bytes, so the tail is cut off first to get the exact size ReadFindReply
    // demands.
    QByteArray bytes = Header(0x81, reply.requestId).left(38);
    bytes.replace(8, 6, reply.mac.left(6).leftJustified(6, '\0'));
    Put32(bytes, 14, reply.ip);
    Put32(bytes, 18, reply.mask);
    Put32(bytes, 22, reply.gateway);
    Put16(bytes, 26, reply.product);
    Put16(bytes, 28, reply.version);
    Put16(bytes, 30, reply.status);
    bytes[32] = static_cast<char>(reply.outputs);
    bytes[33] = 0;
    Put32(bytes, 34, reply.uptime);
    return bytes;
}

QByteArray AssignReplyDatagram(const TAssignReply& reply)
{
    QByteArray bytes = Header(0x82, reply.requestId).left(16);
    bytes.replace(8, 6, reply.mac.left(6).leftJustified(6, '\0'));
    bytes[14] = static_cast<char>(reply.status);
    bytes[15] = 0;
    return bytes;
}
