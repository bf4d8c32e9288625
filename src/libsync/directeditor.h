// A server-side editor app and the MIME types it opens.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QObject>

namespace HVC {

// Plain data behind a QObject; owned by the Capabilities values that list it. Main thread only.
class TOLVARYSYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    // Exact, case-sensitive comparison of the type's name; aliases and parents do not count.
    [[nodiscard]] bool hasMimetype(const QMimeType &mimeType) const;
    [[nodiscard]] bool hasOptionalMimetype(const QMimeType &mimeType) const;

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    [[nodiscard]] QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace HVC
