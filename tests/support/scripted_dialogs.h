#pragma once

#include "common/dialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace torv::test {

// Answers message boxes from a script and records what was asked.
class ScriptedDialogs : public Dialogs {
  public:
    struct Box {
        std::string text, caption;
        Icon icon;
        Buttons buttons;
        Answer defaultAnswer;
    };
    std::vector<Box> shown;
    std::deque<Answer> answers;      // taken in order; the default answer when empty
    std::function<void()> whileOpen; // runs while a box is "open"

    Answer messageBox(const std::string &text, const std::string &caption, Icon icon, Buttons buttons,
                      Answer defaultAnswer) override
    {
        shown.push_back({text, caption, icon, buttons, defaultAnswer});
        if (whileOpen) {
            auto f = std::move(whileOpen);
            whileOpen = nullptr;
            f();
        }
        if (answers.empty())
            return defaultAnswer;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Installs dialogs for the life of the object.
struct DialogsScope {
    explicit DialogsScope(Dialogs *d) { Dialogs::setCurrent(d); }
    ~DialogsScope() { Dialogs::setCurrent(nullptr); }
};

} // namespace torv::test
