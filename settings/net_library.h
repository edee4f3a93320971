#pragma once

#include "board_session.h"

#include <QString>

// The device network library bound at run time by its file name. Binding is
// all or nothing: without one of the three functions the library counts as
// missing and nothing of it is used. Once loaded it stays loaded for the
// rest of the run.
class TNetLibrary
{
public:
    // The library's file name on this platform.
    static QString PlatformFileName();

    // Loads the library and looks up Connect, Disconnect and ChangeNetworking;
    // returns whether it is bound.
    bool Bind(const QString& fileName);
    bool Bound() const { return entries.Connect != nullptr; }

    // The bound functions (WriteAll stays null: settings never writes).
    const TNetEntries& Entries() const { return entries; }

private:
    TNetEntries entries;
};
