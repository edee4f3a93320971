// The help texts' RTF reader on arbitrary bytes: it must read anything to
// its end, and the document it builds must lay out.
#include "rtf_reader.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

namespace
{
int argcKept = 1;
char programName[] = "fuzz_rtf";
char* argvKept[] = {programName, nullptr};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Fonts and text layout need a QGuiApplication; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argcKept, argvKept);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QTextDocument document;
    ReadRtf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &document);
    document.setTextWidth(390);
    const QSizeF laidOut = document.documentLayout()->documentSize();
    if (!(laidOut.width() >= 0 && laidOut.height() >= 0))
        abort();
    (void)document.toPlainText();
    return 0;
}
