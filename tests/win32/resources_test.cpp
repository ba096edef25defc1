// The resources of the built program, read back from its file as Windows
// reads them: the main dialog's template control by control, the icon
// group, the version block and the manifest.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#ifndef TAVIENCRYPT_PROGRAM_PATH
#error "TAVIENCRYPT_PROGRAM_PATH names the program under test"
#endif

namespace {

constexpr int kDialogId = 102;
constexpr int kIconGroupId = 128;

// A control's class as a lower-case name: a template may give the system's
// classes by ordinal or by name.
std::wstring className(uint16_t ordinal, std::wstring name) {
    switch (ordinal) {
        case 0x0080:
            return L"button";
        case 0x0081:
            return L"edit";
        case 0x0082:
            return L"static";
        default:
            break;
    }
    for (wchar_t& c : name) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return name;
}

class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryExA(TAVIENCRYPT_PROGRAM_PATH, nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << "cannot read " << TAVIENCRYPT_PROGRAM_PATH;
    }
    void TearDown() override {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

    std::vector<uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(m_module, name, type);
        if (found == nullptr) {
            return {};
        }
        const DWORD size = SizeofResource(m_module, found);
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(m_module, found)));
        return std::vector<uint8_t>(data, data + size);
    }

    HMODULE m_module = nullptr;
};

// Reads a dialog template front to back.
class TemplateReader {
  public:
    explicit TemplateReader(const std::vector<uint8_t>& data) : m_data(data) {}

    uint16_t word() {
        uint16_t value = 0;
        take(&value, sizeof value);
        return value;
    }
    uint32_t dword() {
        uint32_t value = 0;
        take(&value, sizeof value);
        return value;
    }
    int16_t coordinate() { return static_cast<int16_t>(word()); }
    uint8_t byte() {
        uint8_t value = 0;
        take(&value, sizeof value);
        return value;
    }
    std::wstring string() {
        std::wstring text;
        for (uint16_t c = word(); c != 0 && m_failed == false; c = word()) {
            text += static_cast<wchar_t>(c);
        }
        return text;
    }
    // A name or an ordinal: the ordinal is returned, and the name in text.
    uint16_t nameOrOrdinal(std::wstring& text) {
        const uint16_t first = word();
        if (first == 0xFFFF) {
            return word();
        }
        if (first != 0) {
            text = static_cast<wchar_t>(first) + string();
        }
        return 0;
    }
    void alignToDword() { m_offset = (m_offset + 3) & ~std::size_t{3}; }
    void skip(std::size_t bytes) { m_offset += bytes; }
    bool failed() const { return m_failed; }

  private:
    void take(void* out, std::size_t size) {
        if (m_offset + size > m_data.size()) {
            m_failed = true;
            return;
        }
        std::memcpy(out, m_data.data() + m_offset, size);
        m_offset += size;
    }

    const std::vector<uint8_t>& m_data;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

struct ExpectedControl {
    int32_t id;
    const wchar_t* className;
    const wchar_t* text;
    int16_t x, y, cx, cy;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

// In template order, which is the tab order.
const ExpectedControl kControls[] = {
    {IDOK, L"button", L"OK", 108, 85, 43, 12, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, L"button", L"Close", 164, 85, 43, 12, BS_PUSHBUTTON | WS_TABSTOP},
    {-1, L"static", L"Input File:", 7, 31, 34, 9, SS_LEFT | WS_GROUP},
    {-1, L"static", L"Enc Key:", 7, 13, 39, 11, SS_LEFT | WS_GROUP},
    {1000, L"edit", L"", 45, 12, 135, 12,
     ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_GROUP | WS_TABSTOP},
    {1001, L"edit", L"", 45, 30, 135, 12, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    // Segmented: no PBS_SMOOTH.
    {1002, L"msctls_progress32", L"", 44, 48, 136, 14, WS_BORDER},
    {1004, L"button", L"Search", 7, 83, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {-1, L"static", nullptr, 7, 101, 208, 8, SS_CENTER | WS_GROUP},
    {1005, L"button", L"Encrypt", 98, 69, 36, 7, BS_AUTORADIOBUTTON | WS_TABSTOP},
    {1006, L"button", L"Decrypt", 141, 68, 36, 9, BS_AUTORADIOBUTTON | WS_TABSTOP},
};

TEST_F(ProgramResources, DialogTemplateHoldsTheElevenControlsInOrder) {
    const std::vector<uint8_t> data = resource(RT_DIALOG, MAKEINTRESOURCEW(kDialogId));
    ASSERT_FALSE(data.empty()) << "no dialog template 102";
    TemplateReader reader(data);
    ASSERT_EQ(reader.word(), 1);       // dlgVer: an extended template
    ASSERT_EQ(reader.word(), 0xFFFF);  // signature
    reader.dword();                    // help ID
    EXPECT_EQ(reader.dword(), static_cast<DWORD>(WS_EX_APPWINDOW));
    // No system menu, so no minimise or maximise box either.
    EXPECT_EQ(reader.dword(), static_cast<DWORD>(DS_SHELLFONT | DS_MODALFRAME | DS_3DLOOK |
                                                 WS_POPUP | WS_VISIBLE | WS_CAPTION));
    const uint16_t count = reader.word();
    EXPECT_EQ(reader.coordinate(), 0);
    EXPECT_EQ(reader.coordinate(), 0);
    EXPECT_EQ(reader.coordinate(), 218);
    EXPECT_EQ(reader.coordinate(), 113);
    std::wstring name;
    EXPECT_EQ(reader.nameOrOrdinal(name), 0);  // no menu
    EXPECT_EQ(name, L"");
    EXPECT_EQ(reader.nameOrOrdinal(name), 0);  // the dialog class
    EXPECT_EQ(name, L"");
    EXPECT_EQ(reader.string(), L"Taviencrypt");
    EXPECT_EQ(reader.word(), 10);   // points
    EXPECT_EQ(reader.word(), 400);  // normal weight
    EXPECT_EQ(reader.byte(), 0);    // not italic
    reader.byte();                  // character set
    EXPECT_EQ(reader.string(), L"MS Shell Dlg");
    ASSERT_EQ(count, std::size(kControls));

    for (const ExpectedControl& expected : kControls) {
        SCOPED_TRACE(testing::Message()
                     << "control " << expected.id << " at " << expected.x << "," << expected.y);
        reader.alignToDword();
        reader.dword();  // help ID
        EXPECT_EQ(reader.dword(), 0U);
        EXPECT_EQ(reader.dword(), expected.style | WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(reader.coordinate(), expected.x);
        EXPECT_EQ(reader.coordinate(), expected.y);
        EXPECT_EQ(reader.coordinate(), expected.cx);
        EXPECT_EQ(reader.coordinate(), expected.cy);
        const uint32_t id = reader.dword();
        EXPECT_EQ(static_cast<int16_t>(id & 0xFFFF), expected.id);
        std::wstring classText;
        const uint16_t ordinal = reader.nameOrOrdinal(classText);
        EXPECT_EQ(className(ordinal, classText), expected.className);
        std::wstring text;
        reader.nameOrOrdinal(text);
        if (expected.text != nullptr) {
            EXPECT_EQ(text, expected.text);
        } else {
            EXPECT_FALSE(text.empty());
        }
        reader.skip(reader.word());  // creation data
        ASSERT_FALSE(reader.failed());
    }
}

#pragma pack(push, 2)
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHasFiveSizesWithAlpha) {
    const std::vector<uint8_t> data = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(kIconGroupId));
    ASSERT_GE(data.size(), sizeof(IconGroupHeader));
    IconGroupHeader header;
    std::memcpy(&header, data.data(), sizeof header);
    ASSERT_EQ(header.count, 5);
    ASSERT_EQ(data.size(), sizeof header + header.count * sizeof(IconGroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, data.data() + sizeof header + i * sizeof entry, sizeof entry);
        // A width of 0 stands for 256; 128 is stored as it is.
        sizes.push_back(entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_FALSE(resource(RT_ICON, MAKEINTRESOURCEW(entry.id)).empty());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 128}));
}

std::wstring versionString(const std::vector<uint8_t>& block, const wchar_t* name) {
    std::vector<uint8_t> copy = block;
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(copy.data(), path.c_str(), &value, &length) || length == 0) {
        return {};
    }
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST_F(ProgramResources, VersionBlock) {
    std::vector<uint8_t> data = resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    ASSERT_FALSE(data.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000U);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00000001U);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00000006U);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00040000U);
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4U);
    WORD translation[2];
    std::memcpy(translation, value, sizeof translation);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    struct Row {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"ProductName", L"Taviencrypt"},
        {L"InternalName", L"Taviencrypt.exe"},
        {L"OriginalFilename", L"Taviencrypt.exe"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(versionString(data, row.name), row.value)
            << std::string(row.name, row.name + wcslen(row.name));
    }
}

// A callback of Windows' convention (stdcall in a 32-bit build, which no
// lambda converts to).
BOOL CALLBACK countOne(HMODULE, LPCWSTR, LPWSTR, LONG_PTR found) {
    ++*reinterpret_cast<int*>(found);
    return TRUE;
}

int countManifests(HMODULE module) {
    int count = 0;
    EnumResourceNamesW(module, RT_MANIFEST, countOne, reinterpret_cast<LONG_PTR>(&count));
    return count;
}

TEST_F(ProgramResources, ManifestAsksForThemedControlsAsInvokerAndDpiAwareness) {
    // One manifest: a second one (a toolchain's default) would leave which
    // one counts to chance.
    EXPECT_EQ(countManifests(m_module), 1);
    const std::vector<uint8_t> data =
        resource(RT_MANIFEST, MAKEINTRESOURCEW(1));  // the manifest a program starts with
    ASSERT_FALSE(data.empty());
    std::string manifest(data.begin(), data.end());
    // The element that holds part, whatever the order of its attributes.
    const auto element = [&](const std::string& part) {
        const std::size_t at = manifest.find(part);
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t start = manifest.rfind('<', at);
        return manifest.substr(start, manifest.find('>', at) - start);
    };
    const std::string controls = element("\"Microsoft.Windows.Common-Controls\"");
    ASSERT_FALSE(controls.empty()) << manifest;
    EXPECT_NE(controls.find("version=\"6.0.0.0\""), std::string::npos) << controls;
    EXPECT_NE(controls.find("processorArchitecture=\"*\""), std::string::npos) << controls;
    EXPECT_NE(controls.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << controls;
    EXPECT_EQ(manifest.find("\"x86\""), std::string::npos) << manifest;
    const std::string level = element("<requestedExecutionLevel");
    EXPECT_NE(level.find("level=\"asInvoker\""), std::string::npos) << level;
    EXPECT_NE(level.find("uiAccess=\"false\""), std::string::npos) << level;
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true/pm<"), std::string::npos) << manifest;
}

}  // namespace
