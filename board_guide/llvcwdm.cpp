/*
 * Loads the card driver library at run time and keeps the addresses of its entry points in a
 * table. BindCardDriver fills the table, and CardDriverEntry and GetNumCards read from it. A file
 * name set through SetCardDriverFileName counts only for a later bind that still has to load, so
 * it belongs before the first successful one.
 */
#include "llvcwdm.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The position of a name is its index in the entries table and for CardDriverEntry, so the order
// must stay as it is; GetNumCards relies on being first.
const char* const CardDriverEntryNames[CardDriverEntryCount] = {
    "GetNumCards",    "QueryCardInfo",  "QueryBARBase",   "WaitForIRQ",     "COSWaitForIRQ",
    "WDGHandleIRQ",   "AbortRequest",   "CloseCard",      "WDGInit",        "WDGSetTimeout",
    "WDGSetResetDuration", "WDGPet",    "WDGReadTemp",    "WDGReadStatus",  "WDGStart",
    "WDGStop",        "EmergencyReboot", "InPortB",       "OutPortB",       "InPort",
    "OutPort",        "InPortL",        "OutPortL",       "InPortDWord",    "OutPortDWord",
    "RelInPortB",     "RelOutPortB",    "RelInPort",      "RelOutPort",     "RelInPortL",
    "RelOutPortL",    "RelInPortDWord", "RelOutPortDWord",
};

namespace {

bool bound = false;
void* entries[CardDriverEntryCount] = {};

QString& fileNameOverride()
{
    static QString name;
    return name;
}

QString platformFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("VCWDM.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libVCWDM.dylib");
#else
    return QStringLiteral("libVCWDM.so");
#endif
}

// The handle is deliberately never released: resolved entry points must stay
// valid for the rest of the process.
void* loadLibrary(const QString& name)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<void*>(LoadLibraryW(reinterpret_cast<const wchar_t*>(name.utf16())));
#else
    return dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* resolve(void* library, const char* name)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

} // namespace

void BindCardDriver()
{
    // Only a complete bind is final; after a failure the next call tries again.
    if (bound)
        return;
    void* library = loadLibrary(CardDriverFileName());
    if (!library)
        return;
    bool all = true;
    for (int k = 0; k < CardDriverEntryCount; ++k) {
        entries[k] = resolve(library, CardDriverEntryNames[k]);
        // One missing name leaves CardDriverBound false, yet the loop goes on and the entries
        // found stay available through CardDriverEntry.
        all = all && entries[k] != nullptr;
    }
    bound = all;
}

bool CardDriverBound()
{
    return bound;
}

void* CardDriverEntry(int index)
{
    return index >= 0 && index < CardDriverEntryCount ? entries[index] : nullptr;
}

TGetNumCards GetNumCards()
{
    // Null until the entry has been resolved, so test it before calling through it.
    return reinterpret_cast<TGetNumCards>(entries[0]);
}

QString CardDriverFileName()
{
    // Setting an empty name brings the platform's default back.
    return fileNameOverride().isEmpty() ? platformFileName() : fileNameOverride();
}

void SetCardDriverFileName(const QString& fileName)
{
    fileNameOverride() = fileName;
}
