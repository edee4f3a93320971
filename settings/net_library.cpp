#include "net_library.h"

#include "library_binder.h"

QString TNetLibrary::PlatformFileName()
{
#ifdef _WIN32
    return QStringLiteral("VCETHW.dll");
#else
    // The soname, which the runtime package installs; the development link
    // libVCETHW.so comes only with the -dev package.
    return QStringLiteral("libVCETHW.so.1");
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
