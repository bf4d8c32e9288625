// The pop-up menu with the actions of a user's profile card.
#pragma once

#include "account.h"
#include "ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

#include <cstddef>

namespace HVC {

// Owns its connector and menu; the card is fetched on construction and each fetch rebuilds the
// menu. Links open only over http or https. Main thread only.
class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(AccountPtr account, const QString &userId, QWidget *parent = nullptr);
    ~ProfilePageMenu() override;

    void exec(const QPoint &globalPosition);
    [[nodiscard]] QMenu *menu() { return &_menu; }

private:
    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace HVC
