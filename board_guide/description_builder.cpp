/*
 * Builds a window's controls from a table: each row makes its control, which then gets caption,
 * name, geometry and anchors in that order.
 */
#include "description_builder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include <limits>

namespace
{

void applyCaption(QWidget* control, const TDescriptionRow& row)
{
    const QString caption = row.Caption ? QString::fromUtf8(row.Caption) : QString();
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // A label without a caption keeps its own text, while a button or edit is set to an empty
        // one.
        if (row.Caption)
            label->setText(caption);
        if (row.Alignment)
            label->setAlignment(row.Alignment);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(caption);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Raised before the text is set, since QLineEdit cuts text to its maximum length.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setText(caption);
    }
}

} // namespace

void BuildDescription(QWidget* parent, const std::vector<TDescriptionRow>& rows)
{
    for (const TDescriptionRow& row : rows) {
        QWidget* control = row.Make(parent);
        applyCaption(control, row);
        control->setObjectName(QString::fromUtf8(row.Name));
        control->setGeometry(row.Bounds);
        // The row's width and height yield to the picture's; the position stays.
        if (auto* label = qobject_cast<QLabel*>(control); label && !label->pixmap().isNull())
            control->resize(label->pixmap().size());
        if (row.Anchors)
            SetAnchors(control, *row.Anchors);
    }
}
