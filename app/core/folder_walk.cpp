#include "core/folder_walk.h"

#include <algorithm>
#include <set>

#include "core/output_policy.h"
#include "core/transform_file.h"

namespace taviencrypt {

namespace {

constexpr std::size_t kSuffixLength = sizeof kEncryptedSuffix - 1;

bool endsWithSuffix(const std::string& name) {
    return name.size() >= kSuffixLength &&
           name.compare(name.size() - kSuffixLength, kSuffixLength, kEncryptedSuffix) == 0;
}

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// The last name of a path.
std::string lastName(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1])) {
        --start;
    }
    return path.substr(start);
}

class Walk {
  public:
    Walk(const WalkRule& rule, TreeSystem& system) : m_rule(rule), m_system(system) {}

    void root(const std::string& path) {
        int error = 0;
        std::unique_ptr<TreeFolder> folder = m_system.openRoot(path, error);
        if (!folder) {
            failed(path, error);
            return;
        }
        walk(*folder, path);
    }

    std::vector<WalkItem> items;

  private:
    void failed(const std::string& path, int error, const char* reason = kFolderUnreadable) {
        WalkItem item;
        item.kind = WalkItem::Kind::Failed;
        item.path = path;
        item.reason = reason;
        item.error = error;
        items.push_back(std::move(item));
    }

    void skipped(const std::string& path, const char* reason) {
        WalkItem item;
        item.kind = WalkItem::Kind::Skipped;
        item.path = path;
        item.reason = reason;
        items.push_back(std::move(item));
    }

    // Whether the direction takes a file of this name at all.
    bool takes(const std::string& name) const {
        if (LooksTemporary(name)) {
            return false;
        }
        if (m_rule.direction == Direction::Decrypt) {
            return endsWithSuffix(name) && (!m_rule.stripSuffix || name.size() > kSuffixLength);
        }
        return true;
    }

    std::string outputName(const std::string& name) const { return OutputPathUnder(name, m_rule); }

    void walk(const TreeFolder& folder, const std::string& path) {
        std::vector<TreeEntry> entries;
        int error = 0;
        if (!m_system.list(folder, entries, error)) {
            failed(path, error);
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
        // The names this folder's jobs will write: none of them is an input.
        std::set<std::string> outputs;
        for (const TreeEntry& entry : entries) {
            if (entry.kind == EntryKind::File && takes(entry.name)) {
                outputs.insert(outputName(entry.name));
            }
        }
        for (const TreeEntry& entry : entries) {
            const std::string entryPath = m_system.join(path, entry.name);
            switch (entry.kind) {
                case EntryKind::Link:
                    skipped(entryPath, kSkippedLink);
                    break;
                case EntryKind::Special:
                    skipped(entryPath, kSkippedSpecial);
                    break;
                case EntryKind::Folder: {
                    std::unique_ptr<TreeFolder> child =
                        m_system.openChild(folder, entry.name, error);
                    if (!child) {
                        failed(entryPath, error,
                               error == m_system.replacedError() ? kFolderReplaced
                                                                 : kFolderUnreadable);
                    } else if (!(child->identity() == entry.identity)) {
                        failed(entryPath, 0, kFolderReplaced);
                    } else {
                        walk(*child, entryPath);
                    }
                    break;
                }
                case EntryKind::File:
                    if (takes(entry.name) && outputs.count(entry.name) == 0) {
                        WalkItem item;
                        item.path = entryPath;
                        item.file = entry.identity;
                        item.folder = folder.identity();
                        item.size = entry.size;
                        items.push_back(std::move(item));
                    }
                    break;
            }
        }
    }

    const WalkRule& m_rule;
    TreeSystem& m_system;
};

}  // namespace

std::vector<WalkItem> WalkFolder(const std::string& root, const WalkRule& rule,
                                 TreeSystem& system) {
    Walk walk(rule, system);
    walk.root(root);
    return std::move(walk.items);
}

std::string OutputPathUnder(const std::string& inputPath, const WalkRule& rule) {
    if (rule.direction == Direction::Decrypt && rule.stripSuffix) {
        const std::string name = lastName(inputPath);
        if (!endsWithSuffix(name) || name.size() == kSuffixLength) {
            return {};
        }
        return inputPath.substr(0, inputPath.size() - kSuffixLength);
    }
    return OutputPathFor(inputPath, rule.direction);
}

}  // namespace taviencrypt
