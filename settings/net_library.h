#pragma once

#include <QString>

#include <cstdint>

// The device network library bound at run time by its file name. Binding is
// all or nothing: without one of the three functions the library counts as
// missing. Once bound it stays loaded for the rest of the run.
class TNetLibrary {
public:
    using TConnect = uint32_t (*)(const char* address, uint32_t reserved);
    using TDisconnect = uint32_t (*)(uint32_t handle);
    using TChangeNetworking = uint32_t (*)(uint32_t handle, const char* ip, const char* mask,
                                           const char* gateway);

    // The library's file name on this platform.
    static QString PlatformFileName();

    // Loads the library (the platform's usual search for a plain file name)
    // and looks up the functions; returns whether it is bound.
    bool Bind(const QString& fileName);
    bool Bound() const { return connect != nullptr; }

    TConnect connect = nullptr;
    TDisconnect disconnect = nullptr;
    TChangeNetworking changeNetworking = nullptr;
};
