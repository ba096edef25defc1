// The files of a job that involves a stream, opened as the platform opens
// them: everything else goes through the core's file job.
#pragma once

#include <string>

namespace taviencrypt::cli {

// A checked input, opened once more for reading as a C runtime descriptor
// for TransformStream; -1 with the system's error.
int OpenStreamInput(const std::string& path, int& error);

// A named output for standard input's bytes: created, or emptied when
// replaceExisting is set and it exists. -1 with the system's error.
int CreateStreamOutput(const std::string& path, bool replaceExisting, int& error);

// Flushes an output from CreateStreamOutput to disk; 0 or the system's error.
int FlushStreamOutput(int fd);

// Closes a descriptor from either; 0 or the system's error.
int CloseStreamFile(int fd);

void RemoveFile(const std::string& path);

// Whether anything has that name, a dangling link included.
bool PathExists(const std::string& path);

}  // namespace taviencrypt::cli
