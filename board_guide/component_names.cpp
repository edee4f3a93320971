/*
 * Finds a free name for a new component and the place of a type menu in a menu bar; neither
 * function changes anything.
 */
#include "component_names.h"

#include <QObject>

QString UniqueComponentName(const QObject* owner, const QString& base)
{
    QStringList used;
    if (owner) {
        // The search covers descendants at every depth, so with Label1 and a nested LABEL2 the
        // base Label gives Label3.
        for (const QObject* o : owner->findChildren<QObject*>())
            used.append(o->objectName());
    }
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n);
        if (!used.contains(name, Qt::CaseInsensitive))
            return name;
    }
}

int TypeMenuInsertIndex(const QStringList& captions, uint8_t highlightType)
{
    static const QStringList before[3] = {
        {QStringLiteral("&Help")}, // options
        {QStringLiteral("&Calibration"), QStringLiteral("&Options"),
         QStringLiteral("&Help")},                             // settings
        {QStringLiteral("&Options"), QStringLiteral("&Help")}, // calibration
    };
    // Types above 2 use the options row.
    const QStringList& targets = before[highlightType < 3 ? highlightType : 0];
    for (int i = 0; i < captions.size(); ++i)
        if (targets.contains(captions[i]))
            return i;
    return static_cast<int>(captions.size());
}
