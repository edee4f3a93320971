#include "net_library.h"

#include "library_binder.h"

QString TNetLibrary::PlatformFileName()
{
#ifdef _WIN32
    return QStringLiteral("VCETHW.dll");
#else
    return QStringLiteral("libVCETHW.so");
#endif
}

bool TNetLibrary::Bind(const QString& fileName)
{
    TLibraryBinder library;
    TNetEntries found;
    if (!library.Load(fileName) || !library.Resolve("VCN_Connect", found.Connect) ||
        !library.Resolve("VCN_Disconnect", found.Disconnect) ||
        !library.Resolve("VCN_ChangeNetworking", found.ChangeNetworking))
        return false;
    entries = found;
    return true;
}
