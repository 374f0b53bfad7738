#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace torv {

struct DetectorSettings;

// The languages of a "Langues" folder: each file whose name ends with "lng" (small letters
// only), without its last four characters, in name order. Sub-folders and hidden files are not
// looked at. Throws RuntimeError 76 when the folder is missing.
std::vector<std::string> listLanguages(const std::string &folder);

// The language chooser: lists the language files; a choice sets the language at once (Langue of
// the settings, LanguageFile()), lets the owner apply it, and closes the chooser. The settings
// reach the disk at shutdown with the others. Opened modeless; deletes itself when closed.
class Langueform : public QDialog {
    Q_OBJECT
  public:
    // onLanguageApplied runs after a choice, to put the new texts on the main window (`langues`);
    // a failure in it is reported like any failure of the choice.
    Langueform(DetectorSettings &settings, std::function<void()> onLanguageApplied, QWidget *owner = nullptr);

    QLabel *label1() const { return Label1; }
    QListWidget *list1() const { return List1; }

  private:
    void Form_Load();
    void List1_Click();

    DetectorSettings &m_settings;
    std::function<void()> m_onLanguageApplied;
    QLabel *Label1;
    QListWidget *List1;
};

} // namespace torv
