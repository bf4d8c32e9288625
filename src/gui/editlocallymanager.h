// Opens files for editing from "bv://open" links: checks the link with the server, then opens
// the local copy.
#pragma once

#include <QObject>
#include <QUrl>

namespace HVC {

// Created on first use and never destroyed. Main thread only.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

public slots:
    // Deals with every failure itself.
    void handleRequest(const QUrl &url);

private:
    EditLocallyManager() = default;
};

} // namespace HVC
