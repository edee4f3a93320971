#pragma once

#include "host_interface.h"
#include "vcethw.h"

#include <QList>
#include <QString>

// Whether this computer can talk to a found board over TCP without a router:
// the board must be in the subnet of one of the computer's interfaces, and
// the computer in the board's own subnet, or the board would send its
// answers to its gateway.
struct TReach {
    bool Reachable = false;
    QString Text;       // "yes" or "other subnet"
    QString Why;        // the tooltip; empty when reachable
    int Interface = -1; // index into the interfaces the board was heard on, -1 unknown
};

// The interface a reply came in on: by if_index when the library gives it;
// otherwise the one whose subnet holds the board, or the only one there is.
int HeardOn(const VCN_BoardInfo& board, const QList<THostInterface>& interfaces);

TReach Reach(const VCN_BoardInfo& board, const QList<THostInterface>& interfaces);
