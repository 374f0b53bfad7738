#pragma once

#include "common/dialogs.h"

namespace torv {

// Modal QMessageBox boxes over the active window, brought to the foreground.
class QtDialogs : public Dialogs {
  public:
    Answer messageBox(const std::string &text, const std::string &caption, Icon icon, Buttons buttons,
                      Answer defaultAnswer) override;
};

} // namespace torv
