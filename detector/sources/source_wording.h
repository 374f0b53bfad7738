#pragma once

// The words of the sources: their texts from the sources' section of the language file, and the
// cause that the program's own sources name (source_errors.h) in those words. sourceText and
// sourceFailureText are the program's (source_texts.cpp), sourceCauseText the media module's.

#include <QString>

namespace torv {

// A text of the sources' section of the language file; the English file's where no language is
// chosen yet.
QString sourceText(const char *key);

// The words of a cause named by the HTTP or RTSP source, with its detail.
QString sourceCauseText(const char *name, const QString &detail);

// "label: cause" with the language's spacing, for a source's failure or lost signal.
QString sourceFailureText(const QString &label, const QString &cause);

} // namespace torv
