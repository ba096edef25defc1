// What a dialog's selection holds once its folders are walked, before any
// job: for the foot line, the question about outputs that exist and the
// summary. The walk is the call's own (WalkFolder), so what is counted here
// is what OK runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/folder_walk.h"
#include "core/input_system.h"
#include "core/tree_system.h"

namespace taviencrypt {

struct FolderSurvey {
    // The folders walked, those named included.
    std::size_t folders = 0;
    // The jobs: the files named and those the walks take.
    std::size_t files = 0;
    // What those of them that are regular files hold.
    uint64_t bytes = 0;
    // Links, devices and sockets the walks leave alone with a line, and the
    // program's temporaries, which they leave out without one.
    std::size_t skipped = 0;
    std::size_t temporaries = 0;
    // The outputs of files the walks found that exist already: a file the
    // user named is replaced without a question, these only after one.
    std::vector<std::string> existingOutputs;

    bool walks() const { return folders > 0; }
};

// Whether the path names a folder (a link to one too, as the walk takes it).
bool NamesFolder(const std::string& path, InputSystem& system = PlatformInputSystem());

// The paths as OK would run them with folders walked under rule.
FolderSurvey SurveySelection(const std::vector<std::string>& paths, const WalkRule& rule,
                             TreeSystem& trees = PlatformTreeSystem(),
                             InputSystem& inputs = PlatformInputSystem());

// The foot line for a selection that walks folders: "2 folders, 37 files,
// 1.2 GB".
std::string SurveyText(const FolderSurvey& survey);

// A size as the foot line gives it: "512 bytes", "4.1 kB", "1.2 GB".
std::string SizeText(uint64_t bytes);

// Asked once before the first job when outputs that only a walk reaches
// exist; No, the default, runs every other file.
std::string ReplaceOutputsQuestion(std::size_t outputs);
// A walked selection in which nothing is there to run.
inline constexpr const char kNothingToEncrypt[] = "The selection holds no file to encrypt.";
inline constexpr const char kNothingToDecrypt[] = "The selection holds no .enc file to decrypt.";

// Beside a file not run after No.
inline constexpr const char kOutputExists[] = "output exists";

}  // namespace taviencrypt
