#include "dialogs.h"

#include <cstdio>

namespace torv {

namespace {
// Before a program sets its dialogs: nothing can be shown, the default answer is taken.
class NoDialogs : public Dialogs {
  public:
    Answer messageBox(const std::string &text, const std::string &caption, Icon, Buttons,
                      Answer defaultAnswer) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return defaultAnswer;
    }
};

Dialogs &noDialogs()
{
    static NoDialogs none;
    return none;
}

Dialogs *&slot()
{
    static Dialogs *d = &noDialogs();
    return d;
}
} // namespace

Dialogs &Dialogs::current()
{
    return *slot();
}

void Dialogs::setCurrent(Dialogs *dialogs)
{
    slot() = dialogs ? dialogs : &noDialogs();
}

} // namespace torv
