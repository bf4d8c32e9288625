// The dialog that shows the two versions of one conflicted file side by side and keeps the
// local, the server or both versions through its own ConflictSolver.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace HVC {

namespace Ui {
    class ConflictDialog;
}

class ConflictSolver;

// Owns its form and its solver. Closes with accepted() only after the solver carried out the
// choice; a declined or failed choice leaves it open. Main thread only.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    // Absolute paths of the conflict copy and of the base file, as the solver holds them.
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;

public slots:
    // Sets the title line "Conflicting versions of %1.".
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    // The sync folder of both versions: the solver changes nothing through a link below it.
    void setFolderPath(const QString &folderPath);

    void accept() override;

private:
    void openVersion(const QString &path);
    void updateWidgets();
    void updateGroup(const QString &filename, const QString &linkText, QLabel *linkLabel, QLabel *mtimeLabel,
        QLabel *sizeLabel, QToolButton *button) const;
    void updateButtonStates();

    std::unique_ptr<Ui::ConflictDialog> _ui;
    ConflictSolver *_solver;
    QString _baseFilename;
};

} // namespace HVC
