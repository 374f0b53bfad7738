#pragma once

#include <QDialog>
#include <QLabel>

#include <string>

namespace torv {

// What the About window tells of the program besides its version.
struct ProgramRecord {
    std::string title;
    std::string description;
    std::string company;
    std::string legalNotice;
    std::string siteText;    // the maker's web address, as shown
    std::string siteUrl;     // opened by a click on it
    std::string productText; // the product page's address, as shown
    std::string productUrl;
    std::string mailUrl; // "mailto:" and the maker's e-mail address

    static const ProgramRecord &detector();
};

// "Version " and the program's version from the build (2.0.0.0 for this version).
std::string aboutVersionText();

// A label that acts on a click, with a hand pointer.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The About window: the program's picture, title, version, description and legal notice, and
// three links (the maker's site, the product page, an e-mail to the maker) opened with the
// desktop's handler. Opened modeless; deletes itself when closed.
class frmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit frmAbout(QWidget *owner = nullptr);

    QLabel *Image1;
    QLabel *Label9;     // title
    QLabel *Label11;    // version
    QLabel *Label12;    // description and legal notice
    LinkLabel *Label4;  // the maker's site
    LinkLabel *Label13; // the product page
    LinkLabel *Label14; // e-mail

  private:
    void Form_Load();
    void Label4_Click();
    void Label13_Click();
    void Label14_Click();
};

} // namespace torv
