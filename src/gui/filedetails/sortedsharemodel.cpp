// The order of the sharing view.
#include "sortedsharemodel.h"

#include "sharemodel.h"

#include <QLoggingCategory>

namespace HVC {

// Orders two shares through a chain of early returns: the internal link and the placeholder are
// settled first, then links against other kinds, then differing kinds, and last the label or
// recipient within one kind. Each step relies on the earlier ones having returned, so their order
// decides the result.
Q_LOGGING_CATEGORY(lcSortedShareModel, "com.brevora.sortedsharemodel", QtInfoMsg)

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Without this call the proxy would keep the source's order and not consult lessThan.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // A pair that cannot be compared gives false in both directions, which the sort takes as
    // equal.
    if (left.row() < 0 || left.column() < 0 || right.row() < 0 || right.column() < 0)
        return false;
    if (!left.model() || !right.model())
        return false;
    const auto leftShare = left.data(ShareModel::ShareRole).value<SharePtr>();
    const auto rightShare = right.data(ShareModel::ShareRole).value<SharePtr>();
    if (!leftShare || !rightShare)
        return false;

    const auto leftType = leftShare->getShareType();
    const auto rightType = rightShare->getShareType();
    if (leftType == Share::TypeInternalLink)
        return false;
    if (leftType == Share::TypePlaceholderLink)
        return true;
    if (rightType == Share::TypeInternalLink)
        return true;
    if (rightType == Share::TypePlaceholderLink)
        return false;
    if (leftType == Share::TypeLink && rightType != Share::TypeLink)
        return true;
    if (rightType == Share::TypeLink && leftType != Share::TypeLink)
        return false;
    // Past this point a link can only face another link, so the type values rank just the
    // remaining kinds.
    if (leftType != rightType)
        return leftType < rightType;

    if (leftType == Share::TypeLink) {
        const auto leftLink = leftShare.objectCast<LinkShare>();
        const auto rightLink = rightShare.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel)
                << "One of compared shares is a null pointer after conversion despite having "
                   "same share type. Left link share is null:"
                << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }

    const auto leftSharee = leftShare->getShareWith();
    const auto rightSharee = rightShare->getShareWith();
    // A share without a recipient goes after those that have one; two without compare as equal.
    if (!leftSharee)
        return false;
    if (!rightSharee)
        return true;
    return leftSharee->format() < rightSharee->format();
}

} // namespace HVC
