#include "core/folder_walk.h"

#include <algorithm>

#include "core/cipher_session.h"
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

// The first bytes of a path that a line can show, not cutting a UTF-8
// character in two.
std::string shownPart(const std::string& path) {
    if (path.size() <= kTooDeepPathBytes) {
        return path;
    }
    std::size_t end = kTooDeepPathBytes;
    while (end > 0 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) {
        --end;
    }
    return path.substr(0, end) + "...";
}

// The walk itself: a stack of open levels instead of a call per level, so
// that no depth can run the thread out of stack.
class Walk {
  public:
    // counting: no paths or items are made, only the totals.
    Walk(const std::string& root, const WalkRule& rule, TreeSystem& system,
         std::size_t reservedDescriptors, bool counting)
        : m_rule(rule), m_system(system), m_counting(counting), m_path(root) {
        const std::size_t limit = system.descriptorLimit();
        const std::size_t held = limit > reservedDescriptors ? limit - reservedDescriptors : 0;
        // Each open level and the root hold one; the listing of the deepest
        // one takes one more while it runs.
        m_deepest = held >= 2 ? held - 2 : 0;
    }

    bool next(WalkItem& item) {
        if (!m_started) {
            m_started = true;
            int error = 0;
            std::unique_ptr<TreeFolder> folder = m_system.openRoot(m_path, error);
            if (!folder) {
                failed(item, m_path, error);
                return true;
            }
            if (enter(std::move(folder), item)) {
                return true;
            }
        }
        while (!m_levels.empty()) {
            Level& level = m_levels.back();
            if (level.entries.empty()) {
                leave();
                continue;
            }
            TreeEntry entry = std::move(level.entries.back());
            level.entries.pop_back();
            if (step(level, entry, item)) {
                return true;
            }
        }
        return false;
    }

    std::size_t foldersAhead() const {
        std::size_t folders = 0;
        for (const Level& level : m_levels) {
            folders += level.folders;
        }
        return folders;
    }

    std::size_t deepestLevel() const { return m_deepest; }

    WalkCount count;

  private:
    struct Level {
        std::unique_ptr<TreeFolder> folder;
        // What is left to do, in reverse order: the next entry is the last.
        std::vector<TreeEntry> entries;
        // Of those, how many are folders.
        std::size_t folders = 0;
        // The length of m_path when this level is the current one.
        std::size_t pathLength = 0;
    };

    void failed(WalkItem& item, const std::string& path, int error,
                const std::string& reason = kFolderUnreadable) {
        item = WalkItem{};
        item.kind = WalkItem::Kind::Failed;
        item.path = path;
        item.reason = reason;
        item.error = error;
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

    // Lists a folder just opened and makes it the current level; true with
    // item set when it cannot be listed.
    bool enter(std::unique_ptr<TreeFolder> folder, WalkItem& item) {
        std::vector<TreeEntry> entries;
        int error = 0;
        if (!m_system.list(*folder, entries, error)) {
            if (!m_counting) {
                failed(item, m_path, error);
            }
            truncatePath();
            return !m_counting;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const TreeEntry& a, const TreeEntry& b) { return a.name > b.name; });
        const auto byName = [](const TreeEntry& entry, const std::string& name) {
            return entry.name > name;
        };
        // The names this folder's jobs will write: none of them is an input.
        std::vector<bool> output(entries.size(), false);
        for (const TreeEntry& entry : entries) {
            if (entry.kind == EntryKind::File && takes(entry.name)) {
                const std::string name = OutputPathUnder(entry.name, m_rule);
                const auto found = std::lower_bound(entries.begin(), entries.end(), name, byName);
                if (found != entries.end() && found->name == name) {
                    output[static_cast<std::size_t>(found - entries.begin())] = true;
                }
            }
        }
        // Only what gives an item stays: files that are jobs, and the rest.
        Level level;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            TreeEntry& entry = entries[i];
            if (entry.kind == EntryKind::File && (output[i] || !takes(entry.name))) {
                continue;
            }
            if (m_counting && entry.kind == EntryKind::File) {
                ++count.files;
                count.blocks += (entry.size + kBlockBytes - 1) / kBlockBytes;
                continue;
            }
            if (m_counting && entry.kind != EntryKind::Folder) {
                continue;
            }
            level.folders += entry.kind == EntryKind::Folder ? 1 : 0;
            if (kept != i) {
                entries[kept] = std::move(entry);
            }
            ++kept;
        }
        entries.resize(kept);
        entries.shrink_to_fit();
        level.folder = std::move(folder);
        level.entries = std::move(entries);
        level.pathLength = m_path.size();
        m_levels.push_back(std::move(level));
        return false;
    }

    void leave() {
        m_levels.pop_back();
        truncatePath();
    }

    // The name joined to m_path in place: a join looks only at the end of
    // the folder's path, and copying a deep path at each level would cost
    // the square of the depth.
    void appendName(const std::string& name) {
        const std::string end = m_path.empty() ? std::string() : m_path.substr(m_path.size() - 1);
        m_path += m_system.join(end, name).substr(end.size());
    }

    // Back to the current level's path.
    void truncatePath() {
        if (!m_levels.empty()) {
            m_path.resize(m_levels.back().pathLength);
        }
    }

    // One entry of the current level; true with item set when it gives one.
    bool step(Level& level, const TreeEntry& entry, WalkItem& item) {
        if (entry.kind == EntryKind::Folder) {
            --level.folders;
            return descend(level, entry, item);
        }
        item = WalkItem{};
        item.path = m_system.join(m_path, entry.name);
        switch (entry.kind) {
            case EntryKind::Link:
                item.kind = WalkItem::Kind::Skipped;
                item.reason = kSkippedLink;
                break;
            case EntryKind::Special:
                item.kind = WalkItem::Kind::Skipped;
                item.reason = kSkippedSpecial;
                break;
            default:
                item.file = entry.identity;
                item.folder = level.folder->identity();
                item.size = entry.size;
                break;
        }
        return true;
    }

    bool descend(Level& level, const TreeEntry& entry, WalkItem& item) {
        const std::size_t depth = m_levels.size();
        appendName(entry.name);
        if (depth > m_deepest) {
            if (!m_counting) {
                failed(item, shownPart(m_path), 0, TooDeepReason(depth));
            }
            truncatePath();
            return !m_counting;
        }
        int error = 0;
        std::unique_ptr<TreeFolder> child = m_system.openChild(*level.folder, entry.name, error);
        if (!child || !(child->identity() == entry.identity)) {
            if (!m_counting) {
                failed(item, m_path, child ? 0 : error,
                       !child && error != m_system.replacedError() ? kFolderUnreadable
                                                                   : kFolderReplaced);
            }
            truncatePath();
            return !m_counting;
        }
        count.folders += m_counting ? 1 : 0;
        return enter(std::move(child), item);
    }

    const WalkRule m_rule;
    TreeSystem& m_system;
    const bool m_counting;
    std::size_t m_deepest = 0;
    bool m_started = false;
    // The current level's path; a level below it appends to it.
    std::string m_path;
    std::vector<Level> m_levels;
};

}  // namespace

class FolderWalker::Impl : public Walk {
  public:
    using Walk::Walk;
};

std::string TooDeepReason(std::size_t depth) {
    return "not walked: the folder is " + std::to_string(depth) +
           " levels deep, deeper than the open files allow";
}

FolderWalker::FolderWalker(const std::string& root, const WalkRule& rule, TreeSystem& system,
                           std::size_t reservedDescriptors)
    : m_impl(std::make_unique<Impl>(root, rule, system, reservedDescriptors, false)) {}

FolderWalker::~FolderWalker() = default;

bool FolderWalker::next(WalkItem& item) {
    return m_impl->next(item);
}

std::size_t FolderWalker::foldersAhead() const {
    return m_impl->foldersAhead();
}

std::size_t FolderWalker::deepestLevel() const {
    return m_impl->deepestLevel();
}

WalkCount CountWalk(const std::string& root, const WalkRule& rule, TreeSystem& system,
                    std::size_t reservedDescriptors) {
    Walk walk(root, rule, system, reservedDescriptors, true);
    WalkItem ignored;
    while (walk.next(ignored)) {
    }
    return walk.count;
}

std::vector<WalkItem> WalkFolder(const std::string& root, const WalkRule& rule, TreeSystem& system,
                                 std::size_t reservedDescriptors) {
    std::vector<WalkItem> items;
    FolderWalker walker(root, rule, system, reservedDescriptors);
    WalkItem item;
    while (walker.next(item)) {
        items.push_back(std::move(item));
    }
    return items;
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
