// A menu entry per profile-card action, its icon set as it arrives.
#include "profilepagemenu.h"

#include "guiutility.h"

#include <QAction>

namespace HVC {

// Connects both connector signals before it requests the card, then builds one menu entry per
// action when the card arrives and fills in icons later by index.
ProfilePageMenu::ProfilePageMenu(AccountPtr account, const QString &userId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(std::move(account), this)
{
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this,
        &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(userId);
}

ProfilePageMenu::~ProfilePageMenu() = default;

void ProfilePageMenu::exec(const QPoint &globalPosition)
{
    _menu.exec(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    // Without clearing, a second fetch would add its entries after the old ones, and the indexes
    // used by onIconLoaded would no longer match.
    _menu.clear();
    for (const HovercardAction &action : _profileConnector.hovercard()._actions) {
        // The lambda captures this copy, so the entry does not depend on the connector's card
        // staying unchanged.
        const QUrl link = action._link;
        // openBrowser refuses anything but http and https.
        _menu.addAction(QIcon(action._icon), action._title, this, [link] { Utility::openBrowser(link); });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto &actions = _profileConnector.hovercard()._actions;
    const QList<QAction *> entries = _menu.actions();
    // The index must fit both the card and the menu; with 2 entries, an icon for index 2 is
    // ignored.
    if (hovercardActionIndex >= actions.size() || hovercardActionIndex >= std::size_t(entries.size()))
        return;
    entries.at(qsizetype(hovercardActionIndex))->setIcon(QIcon(actions.at(hovercardActionIndex)._icon));
}

} // namespace HVC
