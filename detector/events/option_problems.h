#pragma once

// The one judgement of the watching options, in the user's words: the options dialog, the
// options file and the command line refuse the same values with the same sentences, in the
// current language.

#include "detector/analysis/zone_mask.h"
#include "detector/events/event_options.h"

#include <string>
#include <vector>

namespace torv {

// What an option of this file key takes ("from 1 to 65535", "a topic without + or #").
std::string optionExpectedText(const std::string &key);

// Why a value cannot be used by the option of this file key; empty when it can. label names the
// option as the user met it: the dialog's caption, "--mqtt-port", or the file and its key.
std::string optionValueProblem(const std::string &label, const std::string &key, const std::string &value);

// Why the password file or the CA file cannot be used; empty when it can.
std::string passwordFileProblem(const std::string &path);
std::string caFileProblem(const std::string &path);

// Why MQTT cannot start with these options, one sentence each: the files it names. Empty when
// it can, or when no broker is given.
std::vector<std::string> mqttOptionsProblems(const MqttOptions &mqtt);

// Why a mask file does not read: "<file>: line 2: a rectangle is four whole numbers ...".
std::string maskReadErrorText(const std::string &path, const MaskReadError &error);

// Whether a problem of the options file with this key stops a watch that must not run without
// it: the broker's options, the schedule and the masks.
bool optionProblemStopsWatch(const std::string &key);

} // namespace torv
