#include "anchors.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

const char* const AnchorsProperty = "guideAnchors";

int anchoredSpan(int pos, int len, int from, int to, bool low, bool high, int* newLen)
{
    *newLen = len;
    if (low && high) {
        *newLen = len + (to - from);
        return pos;
    }
    if (high)
        return pos + (to - from);
    if (low)
        return pos;
    if (from <= 0)
        return pos;
    // Keep the centre at the same fraction of the parent.
    const double centre = (pos + len / 2.0) * to / from;
    return qRound(centre - len / 2.0);
}

// Watches one parent and moves its anchored children on each resize. The
// reference geometry is kept per child so that repeated resizes do not drift.
class AnchorKeeper : public QObject {
public:
    explicit AnchorKeeper(QWidget* parent) : QObject(parent), parentWidget(parent)
    {
        setObjectName(QStringLiteral("qt_anchor_keeper"));
        parent->installEventFilter(this);
    }

    void track(QWidget* child)
    {
        const Reference ref{child, child->geometry(), parentWidget->size()};
        for (Reference& r : refs)
            if (r.child == child) {
                r = ref;
                apply(r);
                return;
            }
        refs.push_back(ref);
        apply(refs.back());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget && event->type() == QEvent::Resize) {
            // Children that went away or moved to another parent drop out.
            refs.erase(std::remove_if(refs.begin(), refs.end(),
                                      [this](const Reference& r) {
                                          return !r.child || r.child->parentWidget() != parentWidget;
                                      }),
                       refs.end());
            for (const Reference& r : refs)
                apply(r);
        }
        return false;
    }

private:
    struct Reference {
        QPointer<QWidget> child;
        QRect rect;
        QSize parentSize;
    };

    void apply(const Reference& r)
    {
        const QRect target =
            AnchoredRect(r.rect, r.parentSize, parentWidget->size(), Anchors(r.child));
        if (target != r.child->geometry())
            r.child->setGeometry(target);
    }

    QWidget* parentWidget;
    std::vector<Reference> refs;
};

} // namespace

QRect AnchoredRect(const QRect& rect, const QSize& from, const QSize& to, TAnchors anchors)
{
    int w = 0;
    int h = 0;
    const int x = anchoredSpan(rect.x(), rect.width(), from.width(), to.width(),
                               anchors & akLeft, anchors & akRight, &w);
    const int y = anchoredSpan(rect.y(), rect.height(), from.height(), to.height(),
                               anchors & akTop, anchors & akBottom, &h);
    return QRect(x, y, qMax(0, w), qMax(0, h));
}

void SetAnchors(QWidget* child, TAnchors anchors)
{
    child->setProperty(AnchorsProperty, anchors);
    QWidget* parent = child->parentWidget();
    if (!parent)
        return;
    auto* keeper = static_cast<AnchorKeeper*>(parent->findChild<QObject*>(
        QStringLiteral("qt_anchor_keeper"), Qt::FindDirectChildrenOnly));
    if (!keeper)
        keeper = new AnchorKeeper(parent);
    keeper->track(child);
}

TAnchors Anchors(const QWidget* child)
{
    const QVariant v = child->property(AnchorsProperty);
    return v.isValid() ? v.toUInt() : DefaultAnchors;
}
