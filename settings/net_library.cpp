#include "net_library.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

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
    void* library = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    // The program's own folder, where the build puts the library. The usual
    // search finds it there through the program's run path, but not when a
    // sanitizer's dlopen stands in between.
    if (!library && !fileName.contains(QLatin1Char('/')) && QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
        library = dlopen(beside.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!library)
        return false;
    const auto c = reinterpret_cast<TConnect>(dlsym(library, "VCN_Connect"));
    const auto d = reinterpret_cast<TDisconnect>(dlsym(library, "VCN_Disconnect"));
    const auto n = reinterpret_cast<TChangeNetworking>(dlsym(library, "VCN_ChangeNetworking"));
    if (!c || !d || !n) {
        dlclose(library);
        return false;
    }
    connect = c;
    disconnect = d;
    changeNetworking = n;
    return true;
}
