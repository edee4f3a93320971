#include "outputs_delegate.h"

#include "board_model.h"

#include <QPainter>

namespace
{

constexpr int Dot = 7;
constexpr int Gap = 3;

} // namespace

void TOutputsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant raw = index.data(TBoardModel::OutputsRole);
    if (!raw.isValid())
        return;
    const unsigned byte = raw.toUInt();
    const int textWidth = option.fontMetrics.horizontalAdvance(QStringLiteral("WW")) + 8;
    const int top = option.rect.center().y() - Dot / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    for (int bit = 0; bit < 8; ++bit) {
        const QRect dot(option.rect.left() + textWidth + bit * (Dot + Gap), top, Dot, Dot);
        const bool on = !(byte & (1u << bit));
        painter->setPen(QColor(0x40, 0x40, 0x40));
        painter->setBrush(on ? QColor(0x20, 0xC0, 0x40) : QColor(0xE0, 0xE0, 0xE0));
        painter->drawRect(dot);
    }
    painter->restore();
}

QSize TOutputsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(option.fontMetrics.horizontalAdvance(QStringLiteral("WW")) + 8 + 8 * (Dot + Gap) +
                  4);
    return size;
}
