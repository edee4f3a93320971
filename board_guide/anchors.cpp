/*
 * Moves and stretches child widgets when their parent is resized. SetAnchors stores the edge flags
 * as a property on the child and records its geometry with an event filter that is made once per
 * parent and owned by it. On a resize the filter runs its records through AnchoredRect, which
 * treats the two axes separately. A child needs its parent before SetAnchors is called, since
 * otherwise only the property is set.
 */
#include "anchors.h"

#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace
{

const char* const AnchorsProperty = "guideAnchors";
const char* const KeeperName = "qt_anchor_keeper";

// Handles one axis. With pos 10, len 20 and a parent going from 100 to 200, both edges give pos 10
// and len 120, and the high edge alone gives pos 110. With neither, twiceCentre is 40 * 200 / 100
// = 80, so pos is 30.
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
    // A parent without extent gives no fraction to keep, and the division below would fail.
    if (from <= 0)
        return pos;
    // Keep the centre at the same fraction of the parent; halves truncate,
    // so a control centred as (width - len) / 2 stays exactly that.
    const long long twiceCentre = (2LL * pos + len) * to / from;
    return static_cast<int>((twiceCentre - len) / 2);
}

// Watches one parent and moves its anchored children on each resize. Each
// child's reference geometry is kept so that repeated resizes do not drift; a
// child that other code moved takes its new place as the reference.
class AnchorKeeper : public QObject
{
public:
    explicit AnchorKeeper(QWidget* parent) : QObject(parent), parentWidget(parent)
    {
        setObjectName(QString::fromLatin1(KeeperName));
        parent->installEventFilter(this);
    }

    void track(QWidget* child)
    {
        const Reference ref{child, child->geometry(), parentWidget->size(), child->geometry()};
        auto it = std::find_if(refs.begin(), refs.end(),
                               [child](const Reference& r) { return r.child == child; });
        if (it != refs.end())
            *it = ref;
        else
            refs.push_back(ref);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != parentWidget || event->type() != QEvent::Resize)
            return false;
        const QSize oldSize = static_cast<QResizeEvent*>(event)->oldSize();
        // Drops children that were deleted or given another parent, before the loop dereferences
        // them.
        refs.erase(std::remove_if(refs.begin(), refs.end(),
                                  [this](const Reference& r) {
                                      return !r.child || r.child->parentWidget() != parentWidget;
                                  }),
                   refs.end());
        for (Reference& r : refs) {
            // The child was moved since the last resize, so its place belongs to the parent's size
            // just before this one.
            if (r.child->geometry() != r.expected && oldSize.isValid()) {
                r.rect = r.child->geometry();
                r.parentSize = oldSize;
            }
            r.expected = AnchoredRect(r.rect, r.parentSize, parentWidget->size(), Anchors(r.child));
            if (r.expected != r.child->geometry())
                r.child->setGeometry(r.expected);
        }
        return false;
    }

private:
    struct Reference {
        QPointer<QWidget> child;
        QRect rect;
        QSize parentSize;
        QRect expected; // where the keeper last left the child
    };

    QWidget* parentWidget;
    std::vector<Reference> refs;
};

} // namespace

QRect AnchoredRect(const QRect& rect, const QSize& from, const QSize& to, TAnchors anchors)
{
    int w = 0;
    int h = 0;
    const int x = anchoredSpan(rect.x(), rect.width(), from.width(), to.width(), anchors & akLeft,
                               anchors & akRight, &w);
    const int y = anchoredSpan(rect.y(), rect.height(), from.height(), to.height(), anchors & akTop,
                               anchors & akBottom, &h);
    return QRect(x, y, qMax(0, w), qMax(0, h));
}

void SetAnchors(QWidget* child, TAnchors anchors)
{
    child->setProperty(AnchorsProperty, anchors);
    QWidget* parent = child->parentWidget();
    if (!parent)
        return;
    // The keeper is known only by its object name, so no other direct child of the parent may use
    // that name.
    auto* keeper = static_cast<AnchorKeeper*>(
        parent->findChild<QObject*>(QString::fromLatin1(KeeperName), Qt::FindDirectChildrenOnly));
    if (!keeper)
        keeper = new AnchorKeeper(parent);
    keeper->track(child);
}

TAnchors Anchors(const QWidget* child)
{
    const QVariant v = child->property(AnchorsProperty);
    return v.isValid() ? v.toUInt() : DefaultAnchors;
}
