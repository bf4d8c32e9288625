// The dialog that keeps the local, the server or both versions of a conflicted file. Until the
// conflict-resolution window exists it only shows the file names and resolves nothing.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace HVC {

// Emits accepted() only when the user applied a choice, which the placeholder never offers.
// Main thread only.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);

    // Sets the title "Conflicting versions of %1.".
    void setBaseFilename(const QString &baseFilename);
    // Absolute paths of the two versions.
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }

private:
    void updateText();

    QString _baseFilename;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    QLabel *_label;
};

} // namespace HVC
