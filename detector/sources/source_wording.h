#pragma once

// The words of the source driver: its texts from the sources' section of the language file, and
// the cause that the program's own sources name (source_errors.h) in those words.

#include <QString>

namespace torv {

// A text of the sources' section of the language file; the English file's where no language is
// chosen (the headless watch).
QString sourceText(const char *key);

// The words of a cause named by the HTTP or RTSP source, with its detail.
QString sourceCauseText(const char *name, const QString &detail);

} // namespace torv
