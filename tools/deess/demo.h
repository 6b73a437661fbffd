// The built-in default: a synthetic voice with sibilant bursts, de-essed through the same path as a file.
#pragma once

#include <string>

#include "job.h"

namespace deess {

// Writes dry.wav, deessed.wav and deessed.svg into directory and prints how much the bursts fell
// against the vowel; returns the exit status.
int runDemo(const JobOptions& options, const Member& member, const std::string& directory);

} // namespace deess
