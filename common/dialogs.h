#pragma once

#include <string>

namespace torv {

// The message boxes of both programs, behind one seam: the production form shows a modal box,
// tests answer from a script and check what was asked.
class Dialogs {
  public:
    enum class Icon { None, Error, Information, Question, Warning };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;
    // A modal message box. defaultAnswer names the default button.
    virtual Answer messageBox(const std::string &text, const std::string &caption, Icon icon, Buttons buttons,
                              Answer defaultAnswer) = 0;

    // The dialogs of this process (set by each program's main, and by tests).
    static Dialogs &current();
    static void setCurrent(Dialogs *dialogs);
};

} // namespace torv
