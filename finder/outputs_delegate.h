#pragma once

#include <QStyledItemDelegate>

// The outputs cell: the byte as outpad shows it, then eight small FET
// indicators, IDO 0 first, lit green when the output is on (its bit is 0).
class TOutputsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
