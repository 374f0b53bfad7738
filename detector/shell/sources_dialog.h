#pragma once

// SourcesDialog: adds, edits and removes the network cameras and video files of the sources
// file. The list shows each source with its password hidden; the address box never holds the
// password either: it has a box of its own that shows dots.

#include "detector/sources/sources.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QListWidget;
class QPushButton;

namespace torv {

class SourcesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SourcesDialog(std::vector<SourceEntry> sources, QWidget *parent = nullptr);

    const std::vector<SourceEntry> &sources() const { return m_sources; }

    // The boxes, for tests.
    QListWidget *list() const { return m_list; }
    QLineEdit *nameBox() const { return m_name; }
    QLineEdit *addressBox() const { return m_address; }
    QLineEdit *passwordBox() const { return m_password; }
    QComboBox *analysisBox() const { return m_analysis; }
    QLineEdit *caFileBox() const { return m_caFile; }
    QPushButton *newButton() const { return m_new; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *replaceButton() const { return m_replace; }
    QPushButton *removeButton() const { return m_remove; }
    // The selected source's mask: what it covers, clearing it, loading one from a file.
    QLabel *maskLabel() const { return m_maskLabel; }
    QPushButton *maskClearButton() const { return m_maskClear; }
    QPushButton *maskLoadButton() const { return m_maskLoad; }
    // Gives the selected source the mask of a file (text or picture); false, said in a box, when
    // the file does not read.
    bool loadMask(const QString &file);

    // The address with the password put in, and the parts of a stored one.
    static QString joinPassword(const QString &address, const QString &password);
    static void splitPassword(const QString &url, QString &address, QString &password);
    // Whom a password typed with this address is for: scheme, user, host and port; empty for a
    // file or an address without a host.
    static QString credentialOwner(const QString &address);

  private:
    void fillList();
    void showSelected();
    bool entryFromBoxes(SourceEntry &entry);
    void chooseFile();
    void clearPassword();
    void addMaskRow(QVBoxLayout *layout);
    void showMask();

    std::vector<SourceEntry> m_sources;
    QListWidget *m_list = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_password = nullptr;
    QComboBox *m_analysis = nullptr;
    QLineEdit *m_caFile = nullptr; // rtsps: the camera's CA or certificate (PEM)
    QPushButton *m_new = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_replace = nullptr;
    QPushButton *m_remove = nullptr;
    // The owner (credentialOwner) of the password shown when it came from a row; empty once the
    // user types a password of their own.
    QString m_passwordOwner;
    QLabel *m_maskLabel = nullptr;
    QPushButton *m_maskClear = nullptr;
    QPushButton *m_maskLoad = nullptr;
};

} // namespace torv
