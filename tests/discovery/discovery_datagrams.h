#pragma once

// Discovery datagrams built and read byte by byte, independently of the
// library's own packing, so that tests can check it and craft broken ones.
//
// Layout (all fields big-endian): "KVQD", version, type, request id (2);
// find: zeros to 64 bytes; assign: MAC (6), IP, mask, gateway (4 each),
// key (2), zeros to 64; find reply (38 bytes): MAC, IP, mask, gateway,
// product (2), version (2), status (2), outputs (1), zero (1), uptime (4);
// assign reply (16 bytes): MAC, status (1), zero (1).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

QByteArray FindDatagram(quint16 requestId);
QByteArray AssignDatagram(quint16 requestId, const QByteArray& mac, quint32 ip, quint32 mask,
                          quint32 gateway, quint16 key = 0xA5A5);

// "02:4b:56:00:00:0a" to six bytes; empty when malformed.
QByteArray MacBytes(const QString& text);
QString MacText(const QByteArray& mac);
// "198.51.100.10" to host order; 0 when malformed.
quint32 Ipv4(const QString& dotted);
QString Dotted(quint32 address);

struct TFindReply {
    quint16 requestId = 0;
    QByteArray mac;
    quint32 ip = 0, mask = 0, gateway = 0;
    quint16 product = 0, version = 0, status = 0;
    quint8 outputs = 0;
    quint32 uptime = 0;
};
// True when bytes are exactly a find reply (magic, version, type, size).
bool ReadFindReply(const QByteArray& bytes, TFindReply* reply);

struct TAssignReply {
    quint16 requestId = 0;
    QByteArray mac;
    quint8 status = 0;
};
bool ReadAssignReply(const QByteArray& bytes, TAssignReply* reply);

// Replies as a board (or a host pretending to be one) sends them.
QByteArray FindReplyDatagram(const TFindReply& reply);
QByteArray AssignReplyDatagram(const TAssignReply& reply);
