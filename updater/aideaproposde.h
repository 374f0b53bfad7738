#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace torv::updater {

// The updater's About window.
class Aideaproposde : public QDialog {
    Q_OBJECT
  public:
    explicit Aideaproposde(const std::string &caption, QWidget *parent = nullptr);

    QLabel *ProductName() const { return m_productName; }
    QLabel *Version() const { return m_version; }
    QPushButton *Ok() const { return m_ok; }

    // "Version : " and the build's version.
    static QString versionText();
    // The product name; the Windows build names its platform.
    static QString productName();

  private:
    QLabel *m_productName = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace torv::updater
