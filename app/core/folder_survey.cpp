#include "core/folder_survey.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "core/output_policy.h"
#include "core/output_system.h"

namespace taviencrypt {

namespace {

// The platform's walk, counting the folders it opens and the temporaries it
// lists, which it leaves out without a line.
class CountingTrees final : public TreeSystem {
  public:
    explicit CountingTrees(TreeSystem& system) : m_system(system) {}

    std::unique_ptr<TreeFolder> openRoot(const std::string& path, int& error) override {
        return counted(m_system.openRoot(path, error));
    }
    std::unique_ptr<TreeFolder> openChild(const TreeFolder& parent, const std::string& name,
                                          int& error) override {
        return counted(m_system.openChild(parent, name, error));
    }
    bool list(const TreeFolder& folder, std::vector<TreeEntry>& entries, int& error) override {
        if (!m_system.list(folder, entries, error)) {
            return false;
        }
        for (const TreeEntry& entry : entries) {
            if (entry.kind == EntryKind::File && LooksTemporary(entry.name)) {
                ++temporaries;
            }
        }
        return true;
    }
    int replacedError() override { return m_system.replacedError(); }
    std::size_t descriptorLimit() override { return m_system.descriptorLimit(); }
    std::string join(const std::string& folder, const std::string& name) override {
        return m_system.join(folder, name);
    }

    std::size_t folders = 0;
    std::size_t temporaries = 0;

  private:
    std::unique_ptr<TreeFolder> counted(std::unique_ptr<TreeFolder> folder) {
        if (folder) {
            ++folders;
        }
        return folder;
    }

    TreeSystem& m_system;
};

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool NamesFolder(const std::string& path, InputSystem& system) {
    int error = 0;
    const NativeFile look = system.look(path, error);
    if (look == kNoFile) {
        return false;
    }
    InputFacts facts;
    const bool known = system.facts(look, facts, error);
    system.close(look);
    return known && facts.directory;
}

FolderSurvey SurveySelection(const std::vector<std::string>& paths, const WalkRule& rule,
                             TreeSystem& trees, InputSystem& inputs) {
    FolderSurvey survey;
    CountingTrees counting(trees);
    for (const std::string& path : paths) {
        int error = 0;
        const NativeFile look = inputs.look(path, error);
        InputFacts facts;
        const bool known = look != kNoFile && inputs.facts(look, facts, error);
        if (look != kNoFile) {
            inputs.close(look);
        }
        if (!known || !facts.directory) {
            // Its own job, whose checks tell what is wrong with it.
            ++survey.files;
            survey.bytes += known && facts.regular ? facts.size : 0;
            continue;
        }
        for (const WalkItem& item : WalkFolder(path, rule, counting)) {
            switch (item.kind) {
                case WalkItem::Kind::Job:
                    ++survey.files;
                    survey.bytes += item.size;
                    if (std::string output = OutputPathUnder(item.path, rule);
                        !output.empty() && OutputNameTaken(output)) {
                        survey.existingOutputs.push_back(std::move(output));
                    }
                    break;
                case WalkItem::Kind::Skipped:
                    ++survey.skipped;
                    break;
                case WalkItem::Kind::Failed:
                    break;
            }
        }
    }
    survey.folders = counting.folders;
    survey.temporaries = counting.temporaries;
    return survey;
}

std::string SizeText(uint64_t bytes) {
    if (bytes < 1000) {
        return counted(static_cast<std::size_t>(bytes), "byte", "bytes");
    }
    // Decimal units, as the rate on the foot line has them.
    constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string SurveyText(const FolderSurvey& survey) {
    return counted(survey.folders, "folder", "folders") + ", " +
           counted(survey.files, "file", "files") + ", " + SizeText(survey.bytes);
}

std::string ReplaceOutputsQuestion(std::size_t outputs) {
    if (outputs == 1) {
        return "1 output already exists and will be replaced. Replace it?";
    }
    return std::to_string(outputs) + " outputs already exist and will be replaced. Replace them?";
}

}  // namespace taviencrypt
